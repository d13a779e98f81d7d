// DeviceEnvironment (see testing/device_environment.h).
#include <testing/device_environment.h>

#include <testing/seams.h>

#include <dispatch/queue.h>

#include <thread>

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
    if (!platform::Queue::isMainThread()) {
        platform::Clock::settle();
        return;
    }
    // Counted work may itself wait for the main queue (a block run on it synchronously), so this
    // thread serves the main queue while another one waits for the work to settle.
    do {
        bool settled = false;
        std::thread waiter([&settled] {
            platform::Clock::settle();
            platform::Queue::main()->async([&settled] { settled = true; });
        });
        platform::Queue::runUntil([&settled] { return settled; });
        waiter.join();
    } while (platform::Queue::runUntilIdle() > 0);
}

} // namespace testing_support
