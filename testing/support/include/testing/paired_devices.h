// PairedDevices: a phone and its wrist device for one test: two fresh device roots on one shared
// virtual clock page, each with its own launcher (`xpclaunch`) that the test starts on demand.
//
// Invariants: the test process owns the clock (virtual for the object's lifetime) and every program
// started in either root follows it; the test process's own DEVICE_ROOT is the phone's unless use()
// says otherwise. On destruction both launchers are asked to end (they end their programs), and
// the clock, DEVICE_ROOT and DEVICE_CLOCK are what they were before.
#pragma once

#include <testing/launcher.h>
#include <testing/temp_device_root.h>
#include <testing/virtual_clock.h>

#include <foundation/value.h>

#include <optional>
#include <string>

namespace testing_support {

class PairedDevices {
public:
    enum class Device { Phone, Wrist };

    explicit PairedDevices(platform::Date start = VirtualClockScope::kDefaultStart);
    ~PairedDevices();
    PairedDevices(const PairedDevices &) = delete;
    PairedDevices &operator=(const PairedDevices &) = delete;

    TempDeviceRoot &root(Device device) { return device == Device::Phone ? phone_ : wrist_; }
    // Makes the device's root this process's DEVICE_ROOT (connections and files go there).
    void use(Device device);
    // The shared clock page both roots' programs follow.
    const std::string &clockPage() const { return clockPage_; }

    // Writes a launcher configuration into the device's "/etc/xpc/services/<file>".
    void addService(Device device, const std::string &file, const platform::Value &config);
    // Starts the device's launcher and waits until it listens; false (with its log in `why`) when
    // it ended first.
    bool startLauncher(Device device, std::string *why = nullptr);
    // The launcher's standard error, "/var/log/xpclaunch.log" in the device's root.
    std::string launcherLog(Device device) const;

    // A program of this build ("<build>/bin/<name>").
    static std::string program(const std::string &name);

private:
    Launcher &launcher(Device device) { return device == Device::Phone ? phoneLauncher_ : wristLauncher_; }
    const Launcher &launcher(Device device) const {
        return device == Device::Phone ? phoneLauncher_ : wristLauncher_;
    }

    std::optional<std::string> previousClockPage_;
    TempDeviceRoot phone_;
    TempDeviceRoot wrist_;
    std::string clockPage_;
    std::optional<VirtualClockScope> clock_;
    Launcher phoneLauncher_{phone_};
    Launcher wristLauncher_{wrist_};
};

} // namespace testing_support
