// Values of the host-connection service by domain and key, as the service keeps them for the device
// ("/var/db/brevock/values.plist": {domain: {key: value}}), and a connection that reads one of them.
// The pairing keys' state is "uptodate" of "com.corvane.who": 1 while a roll runs, 2 once rolled.
//
// Invariants: every read goes to the file; connect() fails while the device side refuses
// connections (control::setConnectRefused), so a process a test starts sees the refusal too.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string_view>

namespace Brevock {

inline constexpr const char *kValuesPath = "/var/db/brevock/values.plist";
inline constexpr const char *kPairingDomain = "com.corvane.who";
inline constexpr const char *kPairingUpToDateKey = "uptodate";
inline constexpr const char *kRollDoneNotification = "com.corvane.rollme.done";

class BrevockValueConnection {
public:
    // None while connections are refused.
    static std::unique_ptr<BrevockValueConnection> connect();
    // One value; none when the domain or key is absent.
    std::optional<platform::Value> copyValue(std::string_view domain, std::string_view key) const;
};

namespace control {
platform::Status setValue(std::string_view domain, std::string_view key,
                          std::optional<platform::Value> value);
platform::Status setConnectRefused(bool refused);
// "roll done": the pairing keys marked rolled (2), then kRollDoneNotification posted.
platform::Status rollDone();
} // namespace control

} // namespace Brevock
