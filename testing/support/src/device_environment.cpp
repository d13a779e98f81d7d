// DeviceEnvironment (see testing/device_environment.h).
#include <testing/device_environment.h>

#include <testing/seams.h>

#include <dispatch/queue.h>

namespace testing_support {

DeviceEnvironment::DeviceEnvironment(ClockMode clock, platform::Date start) : mode_(clock) {
    if (clock != ClockMode::Real)
        clock_.emplace(start, clock == ClockMode::VirtualAuto);
}

DeviceEnvironment::~DeviceEnvironment() {
    runUntilIdle();
    seams::resetAll();
    // Members end in reverse: the capture, the clock (real again, page released), then the root.
}

void DeviceEnvironment::runUntilIdle() {
    const bool onMain = platform::Queue::isMainThread();
    do {
        platform::Clock::settle();
    } while (onMain && platform::Queue::runUntilIdle() > 0);
}

} // namespace testing_support
