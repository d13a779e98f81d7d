// The JSON routes: session, enroll, profile, clientstatus and results.
#include "state.h"

#include <VKRDeviceIdentifier.h>

#include <foundation/json.h>

namespace testing_diagserver {
namespace {

// Gives nothing for text that is not JSON, so each route can treat it just like a value of the
// wrong type: record a violation and answer with a minor error.
std::optional<platform::Value> jsonBody(const RecordedRequest &request) {
    auto value = platform::json::read(request.body);
    if (!value.ok())
        return std::nullopt;
    return std::move(value).value();
}

Reply minorError(const std::string &reason) {
    return envelopeReply("ServiceMinorError", platform::Value::dictionary({{"reason", reason}}));
}

// Builds the identifier from the serial alone, so the same serial gets the same one in every run:
// "AB-12" becomes "device-AB_12". Serials that differ only in punctuation share an identifier.
std::string generatedDeviceId(const std::string &serial) {
    std::string id = "device-";
    for (char c : serial)
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id;
}

} // namespace

Reply DiagserverStandin::State::session(const RecordedRequest &request) {
    auto body = jsonBody(request);
    if (!body || !body->isArray()) {
        violation(request, "the session body is not an array of rows");
        return minorError("rows expected");
    }
    SessionCall call;
    std::optional<std::string> phone;
    for (const auto &row : *body->asArray()) {
        SessionRow seen;
        seen.row = row;
        seen.identifier = row["identifier"].textOr();
        seen.serial = Diagnostics::VKRSerialFromDeviceIdentifier(seen.identifier);
        // The first row with a serial stands for the phone until a row marked primaryDevice
        // replaces it; among several marked rows the last wins. With rows A, B (primary) and C the
        // phone is B. Rows without a serial are recorded but never chosen.
        if (seen.serial && (row["primaryDevice"].asBool().value_or(false) || !phone))
            phone = seen.serial;
        call.rows.push_back(std::move(seen));
    }
    std::lock_guard lock(mutex);
    // sessionIdentifierFor() changes shared state and does not lock, so the mutex is already held
    // here.
    if (phone)
        call.sessionId = sessionIdentifierFor(*phone);
    // The call is recorded before the outcome is checked, so a call answered with SessionInvalid
    // is also seen by sessionCalls().
    sessionCalls.push_back(call);
    if (!call.sessionId)
        return envelopeReply("SessionInvalid");
    return jsonReply(
        platform::Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", *call.sessionId}}));
}

// Answers with a dictionary from serial to device identifier, where null marks a refusal. Unlike
// session(), it uses the row's identifier directly as the serial.
Reply DiagserverStandin::State::enroll(const RecordedRequest &request) {
    auto body = jsonBody(request);
    if (!body || !body->isArray()) {
        violation(request, "the enroll body is not an array of rows");
        return minorError("rows expected");
    }
    platform::Value devices = platform::Value::dictionary();
    std::lock_guard lock(mutex);
    for (const auto &row : *body->asArray()) {
        const std::string serial = row["identifier"].textOr();
        if (serial.empty())
            continue;
        // Refusal is tested before the lookup below, which would otherwise store an identifier for
        // the refused serial.
        if (refusedSerials.count(serial)) {
            devices.set(serial, platform::Value::null());
            continue;
        }
        // The reference points into the map, so a generated identifier is kept and later
        // enrollments of this serial get the same one. One set by setDeviceIdentifier() is used as
        // it is, unless it is empty.
        auto &id = deviceIdentifiers[serial];
        if (id.empty())
            id = generatedDeviceId(serial);
        devices.set(serial, id);
    }
    enrollments.push_back(*body);
    return jsonReply(platform::Value::dictionary({{"response", "EnrollSuccess"}, {"devices", devices}}));
}

Reply DiagserverStandin::State::profile(const RecordedRequest &request) {
    auto body = jsonBody(request);
    if (!body || !body->isArray()) {
        violation(request, "the profile body is not an array of profiles");
        return minorError("profiles expected");
    }
    platform::Value devices = platform::Value::dictionary();
    std::lock_guard lock(mutex);
    for (const auto &profile : *body->asArray()) {
        const std::string id = profile["deviceId"].textOr();
        // An accepted device gets its own identifier back and a refused one gets null. A profile
        // without a deviceId has no place in the reply but is still recorded.
        if (!id.empty())
            devices.set(id, refusedDevices.count(id) ? platform::Value::null() : platform::Value(id));
        profiles.push_back(profile);
    }
    return jsonReply(platform::Value::dictionary({{"response", "ProfileSuccess"}, {"devices", devices}}));
}

Reply DiagserverStandin::State::clientStatus(const RecordedRequest &request) {
    auto body = jsonBody(request);
    if (!body || !body->isDictionary()) {
        violation(request, "the clientstatus body is not an object");
        return minorError("a status object expected");
    }
    const std::string device = (*body)["deviceId"].textOr();
    const std::string reported = (*body)["clientStatus"].textOr();
    platform::Value command;
    {
        std::lock_guard lock(mutex);
        // Three sources are tried in order. A command set for this device and reported status
        // comes first and is not used up; then the device's queue gives one command per report;
        // when neither has anything, the command is "None".
        if (auto keyed = statusByValue.find(device);
            keyed != statusByValue.end() && keyed->second.count(reported))
            command = keyed->second.at(reported);
        else if (auto script = statusScripts.find(device);
                 script != statusScripts.end() && !script->second.empty()) {
            command = std::move(script->second.front());
            script->second.pop_front();
        } else {
            command = platform::Value::dictionary({{"command", "None"}});
        }
        // The reporting device is filled in only where the script named none, so a script can put
        // another device in the command.
        if (!command.contains("deviceId") && !device.empty())
            command.set("deviceId", device);
        // Recorded after the device is filled in, so that the report shows the command as it is
        // sent.
        statusReports.push_back({device, *body, command});
    }
    return envelopeReply("NoError", platform::Value::dictionary({{"statusResponse", command}}));
}

Reply DiagserverStandin::State::resultsRoute(const RecordedRequest &request) {
    auto body = jsonBody(request);
    if (!body || !body->isDictionary()) {
        violation(request, "the results body is not an object");
        return minorError("a results object expected");
    }
    std::lock_guard lock(mutex);
    results.push_back(*body);
    return envelopeReply("NoError");
}

} // namespace testing_diagserver
