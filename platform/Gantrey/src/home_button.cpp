// Home-button routing (see Gantrey/home_button.h).
#include <Gantrey/home_button.h>

#include <atomic>

namespace Gantrey {

namespace {

std::atomic<bool> &routed() {
    // Starts false, so the home screen takes presses. Atomic, so threads may set and read it
    // without a lock.
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

void GNTSetHomeButtonRoutedToApplication(bool on) { routed() = on; }
bool GNTHomeButtonRoutedToApplication() { return routed(); }

} // namespace Gantrey
