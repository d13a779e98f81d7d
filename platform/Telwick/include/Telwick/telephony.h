// The telephony server as its clients see it: a connection (which may fail), the mobile-equipment
// information (PRL and ERI versions, ...) or an error, and a baseband state dump asked for with a
// reason.
//
// Invariants:
// - The equipment information is read on every call from the carrier's property list (its
//   "MobileEquipmentInfo" entry): no list or no entry gives an empty dictionary; a malformed list
//   gives one too (logged once); the entry and its values pass as they are, whatever their kind.
//   An error comes only from a refused call or a released connection.
// - A dump answers at once; its group appears in kBasebandLogsPath once the dump delay (5 s of
//   platform time unless the device state says otherwise) has passed, whether or not the client
//   has released its connection by then: files "log-bb-YYYY-MM-DD-HH-MM-SS-<n>-baseband.log" and
//   "log-bb-YYYY-MM-DD-HH-MM-SS-<n>-stats.plist", stamped with the local time at which the dump is
//   written, <n> making the group new. A group never replaces another.
// - The dump behaviour comes from the device state file (kDeviceStatePath), read at each request:
//   "BasebandDump" "Normal" (or absent: a dump is written), "Never" (accepted, nothing is written)
//   or "Refuse" (the request answers an error); "BasebandDumpDelay" a number of seconds.
// - After release() every call on the connection answers an error.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace Telwick {

inline constexpr const char *kTelwickErrorDomain = "TelwickErrorDomain";
inline constexpr int64_t kTelwickErrorRefused = 1;
inline constexpr int64_t kTelwickErrorReleased = 2;

inline constexpr const char *kMobileEquipmentInfoKey = "MobileEquipmentInfo";
inline constexpr const char *kMobileEquipmentInfoPRLVersion = "PRLVersion";
inline constexpr const char *kMobileEquipmentInfoERIVersion = "ERIVersion";

inline constexpr const char *kBasebandLogsPath = "/var/mobile/Library/Logs/Faultledger/Baseband";

inline constexpr const char *kDeviceStatePath = "/var/db/device/state.plist";
inline constexpr const char *kBasebandDumpBehaviourKey = "BasebandDump";
inline constexpr const char *kBasebandDumpNormal = "Normal";
inline constexpr const char *kBasebandDumpNever = "Never";
inline constexpr const char *kBasebandDumpRefuse = "Refuse";
inline constexpr const char *kBasebandDumpDelayKey = "BasebandDumpDelay";
inline constexpr double kDefaultBasebandDumpDelay = 5;

class ServerConnection {
public:
    // The server's notifications; this stand-in sends none, but a client hands one over as it
    // would to the real server.
    using Callback = std::function<void(std::string_view notification, const platform::Value &info)>;

    // None when the server cannot be reached (a test can make it so).
    static std::shared_ptr<ServerConnection> create(Callback callback = nullptr);
    ~ServerConnection();
    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    platform::Result<platform::Value> copyMobileEquipmentInfo();
    platform::Status dumpBasebandState(std::string_view reason);
    // Ends the connection (also done at destruction); idempotent.
    void release();

    explicit ServerConnection(Callback callback);

private:
    platform::Status usable() const;

    mutable std::mutex mutex_;
    bool released_ = false;
    Callback callback_;
};

} // namespace Telwick
