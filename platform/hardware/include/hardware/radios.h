// The multitouch controller, the baseband controller and the NFC framework of the simulated device.
//
// Description:
// - "multitouch": {"present": bool}; its registry service is the entry of class
//   "CorvaneMultitouchSPI" (the "registry" section).
// - "baseband": {"present": bool, "maxRecoveryTime": seconds (absent: unreadable), "inResetFor":
//   seconds from the controller's making (absent: out of reset), "readsFailAfter": n (reset reads
//   that succeed before they fail)}.
// - "nfc": {"framework": bool, "missingClasses": [name...], "suspended": bool, "suspendedAfter":
//   seconds or "never", "registrationInfo": {...}, "registrationError": n, "registrationAfter":
//   seconds or "never", "serial": text}.
//
// Calls the simulator can fail: "multitouch.open", "baseband.create", "baseband.recoveryTime",
// "baseband.readReset", "nfc.load". Handles counted: "multitouch.device", "baseband.controller",
// "nfc.cardEmulation", "nfc.cardManager".
#pragma once

#include <registry/registry.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hardware {

inline constexpr const char *kMultitouchServiceClass = "CorvaneMultitouchSPI";

class MultitouchDevice {
public:
    // None when the device has no multitouch controller.
    static std::unique_ptr<MultitouchDevice> openDefault();
    ~MultitouchDevice();
    // The controller's registry service (held by the device; 0 when it has no entry).
    registry::Handle service() const { return service_; }

private:
    explicit MultitouchDevice(registry::Handle service);
    registry::Handle service_;
};

class BasebandController {
public:
    static std::unique_ptr<BasebandController> create();
    ~BasebandController();
    // Whole seconds; none when unreadable.
    std::optional<int> maxRecoveryTime() const;
    // None when the read fails.
    std::optional<bool> isInReset();

private:
    BasebandController();
    platform::MonotonicTime made_;
    int reads_ = 0;
};

namespace nfc {

inline constexpr const char *kHardwareManagerClass = "QuarnbyHardwareManager";
inline constexpr const char *kCardManagerClass = "QuarnbyCardManager";
inline constexpr const char *kCardEmulationClass = "QuarnbyCardEmulation";

// Loads the framework once per description; false when the device has none.
bool loadFramework();
bool classExists(std::string_view name);

class CardEmulation {
public:
    using SuspendedHandler = std::function<void(bool suspended)>;
    CardEmulation(platform::QueueRef queue, SuspendedHandler handler);
    ~CardEmulation();
    // The suspended state follows on the queue, late or never as described.
    void startCardEmulation();
    void stopCardEmulation();

private:
    struct State;
    std::shared_ptr<State> state_;
};

class CardManager {
public:
    using InfoHandler = std::function<void(int error, std::optional<platform::Value::Dictionary> info)>;
    explicit CardManager(platform::QueueRef queue);
    ~CardManager();
    void serverRegistrationInfo(int kind, InfoHandler completion);

private:
    platform::QueueRef queue_;
};

std::optional<std::string> secureElementSerialNumber();

} // namespace nfc

} // namespace hardware
