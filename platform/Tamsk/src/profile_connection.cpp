// The profile connection (see Tamsk/profile_connection.h).
#include <Tamsk/profile_connection.h>

#include <devicestate/announce.h>
#include <devicestate/record_file.h>

#include <foundation/log.h>

using platform::Value;

namespace Tamsk {

namespace {

// Keeps both the permission to roll and the call counters in the device's state file, so the
// connection object itself holds no state. Each client call goes through count(), which raises its
// counter and hands back the state it saw; the permission is then read from that same copy. The
// control functions write the permission and read the counters.
constexpr const char *kAllowedKey = "TamskShouldDestroyOldKeybag"; // boolean
constexpr const char *kCallsKey = "TamskCalls";                    // {operation: count}

// Counts the call; answers the state as it was.
Value::Dictionary count(const char *operation) {
    Value::Dictionary seen;
    auto written = devicestate::update(devicestate::kStatePath, [&](Value::Dictionary &state) {
        Value &calls = state[kCallsKey];
        // A missing or mistyped entry is replaced by an empty dictionary, so counting restarts at
        // 1 instead of failing.
        if (!calls.isDictionary())
            calls = Value::dictionary();
        calls.set(operation, Value(calls[operation].asInt64().value_or(0) + 1));
        seen = state;
        return true;
    });
    if (written.ok())
        return seen;
    platform::log::toSystemLog(platform::log::Level::Error, "Tamsk",
                               std::string(operation) + ": the state file cannot be changed: " +
                                   written.error().localizedDescription());
    // A call that cannot be counted still gets the stored permission if the file can be read. If
    // not, the empty dictionary lets the roll proceed.
    return devicestate::read(devicestate::kStatePath).value_or(Value::Dictionary{});
}

} // namespace

std::shared_ptr<TamskProfileConnection> TamskProfileConnection::sharedConnection() {
    static const auto shared = std::make_shared<TamskProfileConnection>();
    return shared;
}

bool TamskProfileConnection::shouldDestroyOldKeybag() const {
    Value::Dictionary state = count("shouldDestroyOldKeybag");
    auto allowed = state.find(kAllowedKey);
    // Only a stored boolean false holds the roll off; a missing entry and one of another type both
    // give true.
    return allowed == state.end() || allowed->second.asBool().value_or(true);
}

void TamskProfileConnection::notifyKeybagUpdated() const { count("notifyKeybagUpdated"); }

namespace control {

platform::Status setShouldDestroyOldKeybag(bool allowed) {
    // Returns early on failure, so the announcement goes out only once the value is stored and a
    // listener that asks at once reads it.
    PLATFORM_TRY(devicestate::setValue(devicestate::kStatePath, kAllowedKey, Value(allowed)));
    if (allowed)
        devicestate::announce(kTamskTrevadNotification);
    return {};
}

std::map<std::string, int64_t> callCounts() {
    std::map<std::string, int64_t> out;
    auto calls = devicestate::value(devicestate::kStatePath, kCallsKey);
    // The pointer is null when nothing was counted yet or the entry is no dictionary; the result
    // is then an empty map.
    if (const Value::Dictionary *counted = calls ? calls->asDictionary() : nullptr)
        for (const auto &[name, n] : *counted)
            out[name] = n.asInt64().value_or(0);
    return out;
}

} // namespace control

} // namespace Tamsk
