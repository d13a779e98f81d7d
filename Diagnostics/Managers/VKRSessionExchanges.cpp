// The exchanges of a session's start: "session", "enroll" and "profile". Each waits until its
// transfer ends (the URL-loading system's own time-out bounds it); a session caller may bound it
// on the platform clock.
#include "VKRBlockingExchange.h"
#include "VKRConnectionManager.h"
#include "VKRLogging.h"

#include <foundation/text.h>
#include <net/url_error.h>

#include <set>

namespace Diagnostics {
namespace {

// The "devices" object of a successful reply, or none.
std::optional<platform::Value> devicesOf(const std::optional<platform::Value> &reply) {
    if (!reply)
        return std::nullopt;
    const auto *devices = reply->find("devices");
    // Anything but a dictionary under "devices" counts as no answer, so callers can walk
    // asDictionary() of the result without checking it again.
    if (!devices || !devices->isDictionary())
        return std::nullopt;
    return *devices;
}

} // namespace

// Sends one row per distinct serial and succeeds only if the reply holds an acceptable
// "sessionId", which goes both to the client's shared identifier and to `sessionId`. Concurrent
// callers should read `sessionId`, as another exchange may have replaced the shared one by then.
// `error` is set only for a time-out or a failed transfer; false without it means the serials or
// the reply could not be used.
bool VKRConnectionManager::sessionForSerialNumbers(const VKRSerialMap &serials,
                                                   std::optional<platform::Error> *error,
                                                   std::optional<std::string> *sessionId,
                                                   std::optional<platform::Duration> wait) {
    if (serials.empty())
        return false;
    const auto version = getDiagnosticsVersion();
    platform::Value rows = platform::Value::array();
    platform::Value::Dictionary shown;
    std::set<std::string> seen;
    for (const auto &[serial, primary] : serials) {
        // One empty serial refuses the whole request, even if good ones came before it; nothing
        // has been sent yet.
        if (serial.empty())
            return false;
        // A map holds a serial once; its first entry stands.
        if (!seen.insert(serial).second)
            continue;
        platform::Value row = platform::Value::dictionary(
            {{"platform", getDiagnosticsPlatform()}, {"appVersion", VKRValueOrNull(version)}});
        // The row carries the hash of the serial, not the serial itself, or null when there is no
        // hash.
        row.set("identifier", VKRValueOrNull(uuidHashFromString(serial)));
        if (primary)
            row.set("primaryDevice", true);
        rows.append(std::move(row));
        shown[serial] = primary;
    }
    // Row 0 exists here: `serials` is not empty, and its first entry was either appended or ended
    // the call.
    VKRLogf(kVKRLogInfo, "[Session] > Serial: %@ Platform:%@ Version: %@", platform::Value(std::move(shown)),
            rows.at(0)["platform"], rows.at(0)["appVersion"]);

    // Fixed before the request goes out, so the time spent sending counts against `wait`.
    const auto deadline = wait ? platform::Clock::deadlineAfter(*wait) : platform::kForever;
    // The completion is tied to `pending` and not to this call's locals, because a reply may still
    // arrive after a time-out has returned.
    auto pending = VKRPendingExchange::make();
    sendToEndpoint("session", rows, VKRPendingExchange::completion(pending));
    auto outcome = pending->waitUntil(deadline);
    // No outcome means the deadline passed first. The shared session identifier stays as it was,
    // and the error names the endpoint alone if the base URL can't be had.
    if (!outcome) {
        const auto base = getServerBaseURL();
        if (error)
            *error = platform::net::urlError(platform::net::URLErrorTimedOut,
                                             base.ok() ? base->absoluteString() + "session" : "session");
        return false;
    }
    // An error is only passed on here; it is the missing reply below that ends the call.
    if (outcome->error && error)
        *error = outcome->error;
    if (!outcome->reply)
        return false;
    const auto *identifier = outcome->reply->find("sessionId");
    // Checked before anything is stored, so a bad reply leaves an earlier session in place.
    if (!identifier || !identifier->asText() || !isAcceptableSessionIdentifier(*identifier->asText()))
        return false;
    setSessionIdStr(*identifier->asText());
    if (sessionId)
        *sessionId = *identifier->asText();
    VKRLogf(kVKRLogInfo, "[Session] < Session ID: %@", *identifier->asText());
    return true;
}

// Sends `rows` unchanged and blocks without a deadline of its own. None with `error` untouched
// means that the transfer ended well but brought no "devices" object.
std::optional<platform::Value> VKRConnectionManager::enrollDevices(const platform::Value &rows,
                                                                   std::optional<platform::Error> *error) {
    VKRLogf(kVKRLogInfo, "[Enroll] > Serials: %@", rows);
    auto pending = VKRPendingExchange::make();
    sendToEndpoint("enroll", rows, VKRPendingExchange::completion(pending));
    auto outcome = pending->wait();
    if (outcome->error) {
        VKRLogf(kVKRLogError, "[Enroll] <ERROR> %@", outcome->error->localizedDescription());
        if (error)
            *error = outcome->error;
        return std::nullopt;
    }
    auto devices = devicesOf(outcome->reply);
    // Asking the log first saves building a line that it would drop.
    if (devices && VKRLog().accepts(kVKRLogInfo)) {
        std::string line = platform::format("[Enroll] < Devices IDs: %@  ", devices->size());
        for (const auto &[serial, identifier] : *devices->asDictionary())
            line += platform::format("%@: %@ ", serial, identifier);
        VKRLog().log(kVKRLogInfo, line);
    }
    return devices;
}

// Profiles of none send nothing and answer none, without an error; an empty array is still sent.
// Failures are told apart as in enrollDevices: `error` is set only when the exchange itself
// failed.
std::optional<platform::Value>
VKRConnectionManager::sendProfilesForDevices(const std::optional<platform::Value::Array> &profiles,
                                             std::optional<platform::Error> *error) {
    if (!profiles)
        return std::nullopt;
    const platform::Value body(*profiles);
    VKRLogf(kVKRLogInfo, "[Profile] > Devices array count: %@ ", profiles->size());
    VKRLogf(kVKRLogInfo, "[Profile] > %@", body);
    auto pending = VKRPendingExchange::make();
    sendToEndpoint("profile", body, VKRPendingExchange::completion(pending));
    auto outcome = pending->wait();
    if (outcome->error) {
        VKRLogf(kVKRLogError, "[Profiles] <ERROR> %@", outcome->error->localizedDescription());
        if (error)
            *error = outcome->error;
        return std::nullopt;
    }
    auto devices = devicesOf(outcome->reply);
    if (devices && VKRLog().accepts(kVKRLogInfo)) {
        std::string keys;
        for (const auto &[identifier, accepted] : *devices->asDictionary())
            keys += (keys.empty() ? "" : " ") + identifier;
        VKRLogf(kVKRLogInfo, "[Profile] < Devices accepted: %@", keys);
    }
    return devices;
}

} // namespace Diagnostics
