// Home-button routing: while an application routes it to itself, a home-button press (press type
// 101) reaches the application's own recognisers; otherwise the home screen takes it and the
// application goes to the background. The toolkit's driver asks here for every such press.
#pragma once

namespace Gantrey {

inline constexpr int kGNTHomeButtonPressType = 101;

// Routes presses to this application until told otherwise.
void GNTSetHomeButtonRoutedToApplication(bool routed);
bool GNTHomeButtonRoutedToApplication();

} // namespace Gantrey
