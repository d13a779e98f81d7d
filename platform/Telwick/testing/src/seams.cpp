// The seams, set on the stand-in's hooks and its device state.
#include <Telwick/testing.h>

#include <Telwick/telephony.h>
#include <Tessivo/fact_file.h>

#include "hooks.h"

#include <testing/seams.h>

#include <string>

namespace Telwick::testkit {

// Affects the whole process: refusals set for calls not yet made are forgotten, and dumps
// requested so far find a newer generation when they run.
void reset() {
    detail::clearFailures();
    detail::cancelPendingDumps();
}

namespace {

// The registration is a side effect of initialising this constant, so it needs no call from a
// test.
const bool kRegistered = testing_support::seams::registerReset("Telwick", &reset);

// Maps by name, so the public and the private enumeration need not keep the same order. The dump
// case leaves the switch for the final return, which gives every path a value.
detail::Call internal(Call call) {
    switch (call) {
    case Call::ServerConnection:
        return detail::Call::ServerConnection;
    case Call::MobileEquipmentInfo:
        return detail::Call::MobileEquipmentInfo;
    case Call::BasebandDump:
        break;
    }
    return detail::Call::BasebandDump;
}

} // namespace

void failCalls(Call call, int count) {
    (void)kRegistered;
    detail::failCalls(internal(call), count);
}

platform::Status setDumpBehaviour(std::string_view behaviour, std::optional<double> delaySeconds) {
    (void)kRegistered;
    // Without a delay its key is not touched, so one already in the state stays in force: 1.5 set
    // with "Normal" still applies after a later "Normal" given alone.
    return Tessivo::editFactFile(kDeviceStatePath, [&](platform::Value::Dictionary &state) {
        state.insert_or_assign(kBasebandDumpBehaviourKey, platform::Value(std::string(behaviour)));
        if (delaySeconds)
            state.insert_or_assign(kBasebandDumpDelayKey, platform::Value(*delaySeconds));
    });
}

size_t openConnections() { return detail::openConnections(); }

} // namespace Telwick::testkit
