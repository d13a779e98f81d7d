// DeviceEnvironment: the outside world of one test, held as a fixture's first member so that it is
// made before and destroyed after everything the test builds: a fresh device root, the clock
// (virtual, virtual with auto mode, or real) and a capture of every log record.
//
// Invariants: on destruction the main queue and the clock's counted work run until idle, every
// registered test seam is reset (testing/seams.h), and the clock, DEVICE_ROOT and DEVICE_CLOCK are
// what they were before. A virtual clock names a shared clock page in the root, so programs the
// test starts there follow its time.
#pragma once

#include <testing/log_capture.h>
#include <testing/temp_device_root.h>
#include <testing/virtual_clock.h>

#include <foundation/clock.h>

#include <optional>

namespace testing_support {

enum class ClockMode {
    Virtual,     // time moves only when the test moves it
    VirtualAuto, // virtual, jumping to the next deadline whenever the process is idle
    Real,
};

class DeviceEnvironment {
public:
    explicit DeviceEnvironment(ClockMode clock = ClockMode::Virtual,
                               platform::Date start = VirtualClockScope::kDefaultStart);
    ~DeviceEnvironment();
    DeviceEnvironment(const DeviceEnvironment &) = delete;
    DeviceEnvironment &operator=(const DeviceEnvironment &) = delete;

    TempDeviceRoot &root() { return root_; }
    LogCapture &log() { return log_; }
    ClockMode clockMode() const { return mode_; }

    // Runs main-queue work (when called on the main thread, also while it waits, since counted work
    // may wait for the main queue) and waits for the clock's counted work until both are idle,
    // without moving time.
    static void runUntilIdle();

private:
    ClockMode mode_;
    TempDeviceRoot root_;
    std::optional<VirtualClockScope> clock_;
    LogCapture log_;
};

} // namespace testing_support
