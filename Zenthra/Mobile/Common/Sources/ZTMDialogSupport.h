// What the sign-in dialogs ask of the device and of texts: the look (modern or legacy system), the
// idiom (anything but the phone counts as pad), the screen, and cuts of texts in UTF-16 units that
// never split a surrogate pair.
#pragma once

#include <Panelry/geometry.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ZTMDialogSupport {

// The platform's values for the keyboard and its return key.
inline constexpr int kKeyboardEmailAddress = 7;
inline constexpr int kReturnKeyGo = 1;
inline constexpr int kReturnKeyNext = 4;

// The modern or the legacy look, by the system information's answer.
bool isModernSystem();
bool isPad();
// The main screen's application area.
Panelry::Rect applicationFrame();
// Portrait or upside-down portrait status bar.
bool isPortrait();

// The first `units` UTF-16 units of the text, ending before a surrogate pair the cut would split.
std::string prefixUTF16(std::string_view text, size_t units);
size_t lengthUTF16(std::string_view text);

} // namespace ZTMDialogSupport
