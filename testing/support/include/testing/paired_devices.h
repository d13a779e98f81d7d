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
#include <vector>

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
    // Stops the device's launcher (and with it what it started).
    void stopLauncher(Device device) { launcher(device).stop(); }

    // Pairs the two roots for messaging: gives each its device facts where it has none (a phone and
    // a wrist device with fixed identifiers), runs `farloctl pair`, and configures each root's
    // messaging daemon ("com.corvane.tellisd", started at load). False, with the reason in `why`,
    // when farloctl failed.
    bool pairForMessaging(std::string *why = nullptr);
    // Gives this test program `entitlements` on the device (its entry of the device's entitlement
    // table, keyed by the program's executable).
    void entitle(Device device, const platform::Value &entitlements);
    // Starts both launchers and waits until the phone's daemon reports the wrist as connected (the
    // clock moves on meanwhile, so the wrist's daemon dials); false with the reason in `why`.
    bool startLinked(std::string *why = nullptr);
    // The identifiers pairForMessaging gives the devices.
    static constexpr const char *kPhoneIdentifier = "00008030-PHONE-0000000000000001";
    static constexpr const char *kWristIdentifier = "00008030-WRIST-0000000000000002";
    // Runs a program of this build in the device's root; answers its exit status (-1: it did not end
    // normally). Its output goes to `output` when given.
    int run(Device device, const std::string &name, const std::vector<std::string> &arguments,
            std::string *output = nullptr);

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
