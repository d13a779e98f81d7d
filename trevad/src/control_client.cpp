// The client routines: one transport per command, replies read until one that is not "Callback".
#include <TrevadShared/control.h>

#include <TrevadShared/paths.h>

#include <foundation/device_root.h>

#include <foundation/format.h>
#include <foundation/log.h>
#include <foundation/path.h>
#include <foundation/process.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace trevad {

using namespace platform;

namespace {

// Sends each client command to the daemon and waits for its final answer. perform_command opens a
// transport, sends one dictionary, loops over the replies and turns the last status into a return
// code; the trevad* wrappers call it and unpack the optional result. The timeout below is the only
// state the calls share, and it is atomic so that one thread can change it while another is in the
// reply loop.
std::atomic<int64_t> gReceiveTimeoutNanoseconds{static_cast<int64_t>(0x7fffffff) * 1000000000LL};

void systemLog(log::Level level, const std::string &text) { log::toSystemLog(level, "trevadMigrator", text); }

} // namespace

// Takes effect at the next receive; a wait already begun keeps its old limit. Without a call the
// limit is 0x7fffffff seconds, about 68 years, which in nanoseconds (about 2.1e18) still fits in
// an int64_t.
void setClientReceiveTimeout(Duration timeout) {
    gReceiveTimeoutNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
}

Value create_dict() {
    // A dictionary cannot fail to be made here; the routine keeps its name for the callers.
    return Value::dictionary();
}

// Returns 0 for "Complete", -2 for "Failed", -3 for "PermFail" and -1 for everything else,
// transport failures included. *results is written only on "Complete"; after other outcomes it
// keeps what the caller had in it.
int perform_command(const char *command, std::optional<Value> *results, const CommandCallback &callback,
                    void *callbackContext, const CommandPairs &pairs) {
    auto client = xpc::PlistClient::open(kControlService);
    if (!client.ok()) {
        systemLog(log::Level::Error, "Could not create transport connection");
        return -1;
    }
    Value request = create_dict();
    if (command)
        (*request.asDictionary())["Command"] = command;
    // A pair without a value is left out, so the daemon sees a missing key. Pairs are written
    // after the command, so one keyed "Command" would replace it.
    for (const auto &[key, value] : pairs)
        if (value)
            (*request.asDictionary())[key] = *value;
    if (!(*client)->send(request).ok()) {
        systemLog(log::Level::Error, "Could not send request through transport");
        (*client)->close();
        return -1;
    }
    int result = -1;
    int32_t callbackResult = 0;
    for (;;) {
        auto reply = (*client)->receive(std::chrono::nanoseconds(gReceiveTimeoutNanoseconds.load()));
        if (!reply.ok()) {
            systemLog(log::Level::Error, "Could not receive response from proxy");
            break;
        }
        // A reply that is not a dictionary is never indexed; it ends the loop just as a missing
        // status does.
        const std::string *status = reply->isDictionary() ? (*reply)["IPCStatus"].asText() : nullptr;
        if (!status) {
            systemLog(log::Level::Error, "Status missing from response");
            break;
        }
        if (*status == "Complete") {
            if (results) {
                const Value &r = (*reply)["Results"];
                *results = r.isNull() ? std::nullopt : std::optional<Value>(r);
            }
            result = 0;
        } else if (*status == "Failed") {
            systemLog(log::Level::Error, "Failed Status from Server");
            result = -2;
        } else if (*status == "Callback") {
            if (callback)
                callback(&callbackResult, callbackContext);
            // The next receive gets a full timeout again, so a run of callbacks can keep the
            // caller here longer than one timeout.
            continue;
        } else if (*status == "Error") {
            systemLog(log::Level::Error, "Error from server");
        } else if (*status == "PermFail") {
            systemLog(log::Level::Error,
                      platform::format("Entitlement check failed in trevad for  program(%d): %s",
                                       static_cast<int>(process::pid()),
                                       lastPathComponent(process::executablePath()).c_str()));
            result = -3;
        } else {
            systemLog(log::Level::Error, "Unrecognized return status");
        }
        break;
    }
    (*client)->close();
    return result;
}

std::optional<Data> _getData(const Value &reply, const std::string &key) {
    if (const Data *d = reply[key].asData())
        return *d;
    return std::nullopt;
}

// Gives -1 for a missing key or a non-number.
int32_t _getInt(const Value &reply, const std::string &key) {
    const Value &v = reply[key];
    if (!v.isNumber())
        return -1;
    return static_cast<int32_t>(v.asInt64().value_or(-1));
}

int32_t trevadMigrateFS() {
    systemLog(log::Level::Debug, "Starting trevadMigrator");
    // The link itself is tested, not its target, so a dangling link still counts as a work file.
    auto host = device::hostPath(kWorkFile, device::FollowLast::No);
    struct stat st {};
    if (!host.ok() || ::lstat(host->c_str(), &st) != 0) {
        systemLog(log::Level::Debug, "Trevad not running as workfile does not exist, exiting");
        return 0;
    }
    std::optional<Value> results;
    int32_t result = perform_command("MigrateAB", &results, nullptr, nullptr);
    // On success the daemon's own number replaces the 0; a "Complete" without a number stays 0.
    if (result == 0)
        result = results && results->isNumber() ? static_cast<int32_t>(results->asInt64().value_or(0)) : 0;
    systemLog(log::Level::Debug, platform::format("Ending trevadMigrator:%d", result));
    return result;
}

// The word travels as a signed integer and the cast back restores its bits, so a word with bit 63
// set arrives as a negative number and still comes out right. A "Complete" without an integer
// gives -2 and leaves *status alone.
int32_t trevadGetStatus(uint64_t *status) {
    std::optional<Value> results;
    const int result = perform_command("GetStatus", &results, nullptr, nullptr);
    if (result != 0)
        return result;
    if (!results || !results->isInteger())
        return -2;
    if (status)
        *status = static_cast<uint64_t>(results->asInt64().value_or(0));
    return 0;
}

// Passes the daemon's verdict through: for value 5 the dispatcher answers "Complete" with -1, so
// perform_command gives 0 and this returns -1.
int32_t trevadSetStatus(int64_t value) {
    std::optional<Value> results;
    const int result =
        perform_command("SetStatus", &results, nullptr, nullptr, {{"UINT64Value", Value(value)}});
    if (result != 0)
        return result;
    return results && results->isNumber() ? static_cast<int32_t>(results->asInt64().value_or(0)) : 0;
}

} // namespace trevad
