// Scripts: session identifiers, device identifiers and refusals, status commands, assets, strings
// and answers, set in code or read from a script object (the program's --script file).
#include "state.h"

#include <foundation/text.h>

namespace testing_diagserver {
namespace {

// An empty name, which is also what a missing "digest" gives, means lower case. An unknown name
// gives nothing, so that applyScript() can report it.
std::optional<DigestMode> digestMode(const std::string &name) {
    if (name.empty() || name == "lower")
        return DigestMode::Lower;
    if (name == "upper")
        return DigestMode::Upper;
    if (name == "wrong")
        return DigestMode::Wrong;
    if (name == "missing")
        return DigestMode::Missing;
    return std::nullopt;
}

platform::Error scriptError(const std::string &what) {
    return platform::Error::make(platform::kGeneralErrorDomain, platform::kPropertyListReadCorruptError,
                                 "script: " + what);
}

// The reply an "answers" entry describes: "envelope", "json", "body" or "empty", with "status"; or
// a "fault": "reset", "stall" or "delay" (with "seconds").
platform::Result<Reply> answerOf(const platform::Value &entry) {
    const int status = static_cast<int>(entry["status"].asInt64().value_or(200));
    // The keys are tried in a fixed order: a fault first, then envelope, json, body and empty.
    // When an entry holds several, the first of these decides.
    if (const auto *fault = entry.find("fault")) {
        Reply reply = rawReply("");
        const std::string kind = fault->textOr();
        if (kind == "reset")
            reply.fault = std::make_shared<const Fault>(Fault::reset());
        else if (kind == "stall")
            reply.fault = std::make_shared<const Fault>(Fault::stall());
        else if (kind == "delay")
            reply.fault = std::make_shared<const Fault>(
                Fault::delayedFor(platform::seconds(entry["seconds"].asDouble().value_or(0))));
        else
            return scriptError("unknown fault " + kind);
        if (const auto *then = entry.find("then")) {
            // "then" is read as a complete answer of its own, and the outer fault replaces any
            // fault it carries.
            PLATFORM_TRY_ASSIGN(Reply after, answerOf(*then));
            after.fault = reply.fault;
            return after;
        }
        // This empty reply only carries the fault: applyScript() marks the entry as fault only,
        // and handle() then puts the fault on the route's own reply.
        return reply;
    }
    if (const auto *code = entry.find("envelope"))
        return envelopeReply(code->textOr(),
                             entry["extra"].isDictionary() ? entry["extra"] : platform::Value::dictionary(),
                             status);
    if (const auto *json = entry.find("json"))
        return jsonReply(*json, status);
    if (const auto *body = entry.find("body"))
        return rawReply(body->textOr(), status);
    if (entry["empty"].asBool().value_or(false))
        return Reply{status, {}, {}};
    return scriptError("an answer needs fault, envelope, json, body or empty");
}

} // namespace

void DiagserverStandin::setSessionIdentifiers(std::vector<std::string> identifiers) {
    std::lock_guard lock(state_->mutex);
    // Replaces the identifiers still waiting to be handed out. Sessions already open keep the ones
    // they have.
    state_->sessionIdentifiers.assign(identifiers.begin(), identifiers.end());
}

void DiagserverStandin::closeSession(const std::string &phoneSerial) {
    std::lock_guard lock(state_->mutex);
    // Only the first 12 characters form the key, so a longer text that begins with the serial
    // closes the same session. The phone's next session call then gets a new identifier.
    state_->openSessions.erase(phoneSerial.substr(0, 12));
}

// Also replaces an identifier generated by an earlier enrollment; the next enroll call returns the
// new one.
void DiagserverStandin::setDeviceIdentifier(const std::string &serial, std::string deviceId) {
    std::lock_guard lock(state_->mutex);
    state_->deviceIdentifiers[serial] = std::move(deviceId);
}

// Acts on enroll, where the serial then gets null in place of an identifier.
void DiagserverStandin::refuseSerial(const std::string &serial) {
    std::lock_guard lock(state_->mutex);
    state_->refusedSerials.insert(serial);
}

// Acts on profile, where the identifier then gets null, and leaves enrollment as it is.
void DiagserverStandin::refuseDevice(const std::string &deviceId) {
    std::lock_guard lock(state_->mutex);
    state_->refusedDevices.insert(deviceId);
}

// Adds to the end of the device's queue, so repeated calls continue the script instead of
// replacing it. Each status report answered from the queue takes one command.
void DiagserverStandin::scriptStatus(const std::string &deviceId, std::vector<platform::Value> commands) {
    std::lock_guard lock(state_->mutex);
    auto &script = state_->statusScripts[deviceId];
    for (auto &command : commands)
        script.push_back(std::move(command));
}

// Sets a lasting answer for one reported status. It goes before the queue and leaves the queue
// untouched, and a second call for the same pair replaces it.
void DiagserverStandin::scriptStatusFor(const std::string &deviceId, const std::string &clientStatus,
                                        platform::Value command) {
    std::lock_guard lock(state_->mutex);
    state_->statusByValue[deviceId][clientStatus] = std::move(command);
}

// Applies each part as it is read, through the same setters that tests call. Parts that are absent
// or of another type are skipped. An error ends the work at that point, with the parts before it
// already in force.
platform::Status DiagserverStandin::applyScript(const platform::Value &script) {
    if (!script.isDictionary())
        return scriptError("not an object");
    if (const auto *ids = script["sessionIds"].asArray()) {
        std::vector<std::string> identifiers;
        for (const auto &id : *ids)
            identifiers.push_back(id.textOr());
        setSessionIdentifiers(std::move(identifiers));
    }
    // The value is optional, so an explicit false switches the mode off while a missing key leaves
    // it alone.
    if (const auto perCall = script["sessionPerCall"].asBool())
        setSessionPerCall(*perCall);
    if (const auto *devices = script["devices"].asDictionary())
        for (const auto &[serial, id] : *devices)
            setDeviceIdentifier(serial, id.textOr());
    if (const auto *serials = script["refuseSerials"].asArray())
        for (const auto &serial : *serials)
            refuseSerial(serial.textOr());
    if (const auto *devices = script["refuseDevices"].asArray())
        for (const auto &device : *devices)
            refuseDevice(device.textOr());
    if (const auto *status = script["status"].asDictionary())
        for (const auto &[device, commands] : *status)
            if (const auto *list = commands.asArray())
                scriptStatus(device, *list);
    if (const auto *status = script["statusFor"].asDictionary())
        for (const auto &[device, byValue] : *status)
            if (const auto *entries = byValue.asDictionary())
                for (const auto &[value, command] : *entries)
                    scriptStatusFor(device, value, command);
    if (const auto *assets = script["assets"].asDictionary())
        for (const auto &[name, asset] : *assets) {
            auto mode = digestMode(asset["digest"].textOr());
            if (!mode)
                return scriptError("unknown digest mode for asset " + name);
            // A file goes before a text. An asset with neither is served with an empty body.
            if (const auto *file = asset["file"].asText())
                putAssetFile(name, *file, *mode);
            else
                putAsset(name, asset["text"].textOr(), *mode);
        }
    if (const auto *strings = script["strings"].asText())
        setStrings(*strings);
    if (const auto *answers = script["answers"].asArray())
        for (const auto &entry : *answers) {
            PLATFORM_TRY_ASSIGN(Reply reply, answerOf(entry));
            // A fault alone is played on the route's own reply.
            const bool faultOnly = entry.contains("fault") && !entry.contains("then");
            // nth counts requests over all routes, so such an entry needs no route, and one that
            // is given has no effect on the match.
            const auto nth = entry["nth"].asUInt64();
            const auto route = routeNamed(entry["route"].textOr());
            if (!nth && !route)
                return scriptError("an answer needs a known route or nth");
            // SIZE_MAX stands for no limit, since scriptedAnswer() never counts it down. Without
            // "always" or "times" the answer is played once.
            const size_t times =
                entry["always"].asBool().value_or(false) ? SIZE_MAX : entry["times"].asUInt64().value_or(1);
            // Taken only around the store, because the setters called earlier in this method lock
            // the mutex themselves.
            std::lock_guard lock(state_->mutex);
            if (nth)
                state_->nthAnswers[*nth] = {Route::Session, std::move(reply), 1, faultOnly};
            else
                state_->answers.push_back({*route, std::move(reply), times, faultOnly});
        }
    return {};
}

} // namespace testing_diagserver
