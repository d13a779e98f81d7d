// VirtualClockFixture and VirtualClockScope (see testing/virtual_clock.h). When a device root is in
// use the scope also names the shared clock page, so children the test starts follow its time.
#include <testing/virtual_clock.h>

#include <cstdlib>
#include <string>

namespace testing_support {

namespace {
// Set by the scope (not by the caller): removed again when the scope ends.
bool gScopeSetClockPage = false;
} // namespace

VirtualClockScope::VirtualClockScope(platform::Date start, bool autoAdvance) {
    const char *root = std::getenv("DEVICE_ROOT");
    const char *page = std::getenv("DEVICE_CLOCK");
    if (root && *root && !(page && *page)) {
        ::setenv("DEVICE_CLOCK", (std::string(root) + "/.device-clock").c_str(), 1);
        gScopeSetClockPage = true;
    }
    platform::Clock::useVirtual(start);
    platform::Clock::setAutoAdvance(autoAdvance);
}

VirtualClockScope::~VirtualClockScope() {
    platform::Clock::setAutoAdvance(false);
    platform::Clock::useReal();
    if (gScopeSetClockPage) {
        ::unsetenv("DEVICE_CLOCK");
        gScopeSetClockPage = false;
    }
}

void VirtualClockFixture::SetUp() { scope_ = std::make_unique<VirtualClockScope>(); }

void VirtualClockFixture::TearDown() { scope_.reset(); }

} // namespace testing_support
