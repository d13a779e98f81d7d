/*
 * Turns command-line words into calls on the shared client, and what comes back into a printed
 * line and an exit status. Arguments are checked first, and a bad count or bad JSON ends in
 * usage() with 64 before any request is made. After that the commands block until the client
 * answers, then report through say(), with failure() adding the error's text if there is one.
 * serialMap() and jsonArgument() do the parsing that several commands share.
 */
#include "commands.h"

#include <VKRAssetManager.h>
#include <VKRClientStatus.h>
#include <VKRConnectionManager.h>
#include <VKRResults.h>

#include <dispatch/semaphore.h>

#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/strings_table.h>
#include <foundation/text.h>

#include <cstdio>

namespace diagctl {
namespace {

using Diagnostics::VKRConnectionManager;

VKRConnectionManager &client() { return VKRConnectionManager::sharedInstance(); }

// Hands `status` back, so a command can print its line and return in one statement.
int say(int status, const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return status;
}

// Empty without an error, so callers can append it unconditionally.
std::string failure(const std::optional<platform::Error> &error) {
    return error ? " (" + error->localizedDescription() + ")" : std::string();
}

// Text is printed as it is, without the form description() would give it; other values use
// description().
std::string text(const platform::Value &value) {
    return value.asText() ? *value.asText() : value.description();
}

// "SERIAL" or "SERIAL:phone"; without any ":phone" the first serial is the phone.
Diagnostics::VKRSerialMap serialMap(const Arguments &arguments) {
    Diagnostics::VKRSerialMap serials;
    bool named = false;
    // A pass of its own, because a ":phone" on a later argument takes the default away from the
    // first. "A B" gives A as the phone, while "A B:phone" gives only B.
    for (const auto &argument : arguments)
        named = named || argument.ends_with(":phone");
    for (size_t i = 0; i < arguments.size(); ++i) {
        const bool phone = arguments[i].ends_with(":phone");
        // The 6 is the length of ":phone": "X1:phone" has 8 characters and leaves "X1". A bare
        // ":phone" leaves an empty serial, which sessionForSerialNumbers refuses.
        serials.emplace_back(phone ? arguments[i].substr(0, arguments[i].size() - 6) : arguments[i],
                             phone || (!named && i == 0));
    }
    return serials;
}

std::optional<platform::Value> jsonArgument(const std::string &textValue) {
    // The parser's error is dropped; callers turn none into a usage message of their own.
    auto value = platform::json::read(textValue, {true, 512});
    if (!value.ok())
        return std::nullopt;
    return std::move(value).value();
}

} // namespace

int usage(const std::string &why) {
    // Goes to stderr, unlike say(), so stdout carries only the outcome of exchanges.
    std::fprintf(stderr,
                 "diagctl: %s\nusage: diagctl [--session ID] <exchange> [arguments]\n"
                 "  session SERIAL[:phone]...            enroll SERIAL[:phone]...\n"
                 "  profile DEVICE_ID[=PROFILE_JSON]...  status DEVICE_ID STATUS [TEST [PROGRESS]]\n"
                 "  unenroll DEVICE_ID                   results DEVICE_ID TEST RESULTS_JSON\n"
                 "  upload PATH TEST DEVICE_ID           asset NAME [DEVICE_ID]\n"
                 "  strings BUNDLE_PATH\n",
                 why.c_str());
    return 64;
}

int session(const Arguments &serials) {
    if (serials.empty())
        return usage("session needs serials");
    std::optional<platform::Error> error;
    std::optional<std::string> identifier;
    if (!client().sessionForSerialNumbers(serialMap(serials), &error, &identifier))
        return say(1, "session: none" + failure(error));
    // `identifier` is set whenever the call above returns true.
    return say(0, "session " + *identifier);
}

int enroll(const Arguments &serials) {
    if (serials.empty())
        return usage("enroll needs serials");
    platform::Value rows = platform::Value::array();
    // Serials go out here as typed, whereas the session exchange sends their hashes; repeated
    // serials are not merged either.
    for (const auto &[serial, phone] : serialMap(serials)) {
        platform::Value row = platform::Value::dictionary({{"identifier", serial}});
        if (phone)
            row.set("primaryDevice", true);
        rows.append(std::move(row));
    }
    std::optional<platform::Error> error;
    auto devices = client().enrollDevices(rows, &error);
    if (!devices)
        return say(1, "enroll: none" + failure(error));
    std::string line = "enroll:";
    // The server may answer null for a serial; that is printed as "null" and the command still
    // ends with 0.
    for (const auto &[serial, id] : *devices->asDictionary())
        line += " " + serial + "=" + (id.isNull() ? "null" : text(id));
    return say(0, line);
}

int profile(const Arguments &devices) {
    if (devices.empty())
        return usage("profile needs device identifiers");
    platform::Value::Array profiles;
    for (const auto &argument : devices) {
        // Only the first '=' separates, so the JSON may hold others: D1={"a":"b=c"} splits into D1
        // and {"a":"b=c"}.
        const size_t equals = argument.find('=');
        platform::Value profile = platform::Value::dictionary();
        if (equals != std::string::npos) {
            auto extra = jsonArgument(argument.substr(equals + 1));
            if (!extra || !extra->isDictionary())
                return usage("not a JSON object: " + argument.substr(equals + 1));
            profile = *extra;
        }
        // Set after the JSON is taken over, so the identifier from the command line replaces a
        // "deviceId" in it. Without '=', `equals` is npos and substr yields the whole argument.
        profile.set("deviceId", argument.substr(0, equals));
        profiles.push_back(std::move(profile));
    }
    std::optional<platform::Error> error;
    auto accepted = client().sendProfilesForDevices(profiles, &error);
    if (!accepted)
        return say(1, "profile: none" + failure(error));
    std::string line = "profile:";
    // A null value is how a refused profile shows; refusals do not change the exit status.
    for (const auto &[id, value] : *accepted->asDictionary())
        line += " " + id + (value.isNull() ? "=refused" : "=accepted");
    return say(0, line);
}

int status(const Arguments &arguments) {
    if (arguments.size() < 2 || arguments.size() > 4)
        return usage("status needs DEVICE_ID STATUS [TEST [PROGRESS]]");
    Diagnostics::VKRClientStatus report;
    report.deviceId = arguments[0];
    report.clientStatus = arguments[1];
    if (arguments.size() > 2)
        report.currentTest = arguments[2];
    // A missing or unreadable PROGRESS becomes 0 and is not a usage error.
    report.progress =
        platform::Value(arguments.size() > 3 ? platform::parseDouble(arguments[3]).value_or(0) : 0.0);
    std::optional<platform::Error> error;
    auto command = client().sendClientStatus(report, &error);
    const std::string head = "status " + arguments[0] + " " + arguments[1] + ": ";
    // Having no command is not a failure in itself: a wait that ran out or a reply without a
    // "statusResponse" object leaves `error` empty and gives 0. Only a reported error gives 1.
    if (!command)
        return say(error ? 1 : 0, head + "no command" + failure(error));
    std::string line = head + command->command.value_or("None");
    if (command->testId)
        line += " test " + command->testId->description();
    return say(0, line);
}

int unenroll(const Arguments &arguments) {
    if (arguments.size() != 1)
        return usage("unenroll needs DEVICE_ID");
    Diagnostics::VKRClientStatus report;
    report.deviceId = arguments[0];
    report.clientStatus = Diagnostics::kVKRClientStatusUnenroll;
    // The call returns nothing, whether a reply came or its wait ran out, so "sent" and 0 do not
    // mean that the server accepted the report.
    client().sendUnenrollClientStatus(report);
    return say(0, "unenroll " + arguments[0] + ": sent");
}

int results(const Arguments &arguments) {
    if (arguments.size() != 3)
        return usage("results needs DEVICE_ID TEST RESULTS_JSON");
    auto test = platform::parseInt64(arguments[1]);
    auto body = jsonArgument(arguments[2]);
    // Both arguments are parsed before anything is sent; the JSON may be of any type, not only an
    // object as in profile().
    if (!test || !body)
        return usage("results needs a test number and JSON results");
    Diagnostics::VKRResults results;
    results.deviceId = arguments[0];
    results.test = platform::Value(*test);
    results.results = *body;
    std::optional<platform::Error> error;
    if (!client().sendResultsObject(results, &error))
        return say(1, "results " + arguments[1] + ": not accepted" + failure(error));
    return say(0, "results " + arguments[1] + ": accepted");
}

int upload(const Arguments &arguments) {
    if (arguments.size() != 3)
        return usage("upload needs PATH TEST DEVICE_ID");
    const std::string name = platform::URL::fileURL(arguments[0]).lastPathComponent();
    // Makes the upload's callback synchronous. The callback captures `outcome` and `done` by
    // reference, so this function must not return before it has signalled; it stores the error
    // first, so that it is there when wait() returns.
    platform::Semaphore done;
    std::optional<platform::Error> outcome;
    client().sendFilenamed(arguments[0], "1", "1", platform::parseInt64(arguments[1]), name, arguments[2],
                           [&](const std::optional<platform::Error> &error) {
                               outcome = error;
                               done.signal();
                           });
    done.wait();
    const std::string head = "upload " + arguments[1] + " " + name + ": ";
    if (outcome)
        return say(1, head + "kept" + failure(outcome));
    // The error alone can't tell whether the local file was removed, so the disk is asked once the
    // upload is confirmed.
    return say(
        0, head + (platform::files::exists(arguments[0]) ? "confirmed, still there" : "confirmed, deleted"));
}

int asset(const Arguments &arguments) {
    if (arguments.empty() || arguments.size() > 2)
        return usage("asset needs NAME [DEVICE_ID]");
    const std::string device = arguments.size() > 1 ? arguments[1] : std::string();
    auto path = Diagnostics::VKRAssetManager::assetPath(arguments[0], device);
    // Looked up before the fetch: afterwards the file could be there either way, and "from disk"
    // could not be told from "downloaded".
    const bool cached = path && platform::files::exists(*path);
    std::optional<platform::Error> error;
    auto url =
        Diagnostics::VKRAssetManager::sharedInstance().fileURLForAssetName(arguments[0], device, &error);
    if (!url)
        return say(1, "asset " + arguments[0] + ": none" + failure(error));
    // Attributes that can't be read show as 0 bytes; the command still ends with 0, since the
    // asset's URL was obtained.
    auto attributes = platform::files::attributes(url->filePath().value_or(""));
    return say(0, "asset " + arguments[0] + ": " + std::to_string(attributes.ok() ? attributes->size : 0) +
                      " bytes, " + (cached ? "from disk" : "downloaded"));
}

int strings(const Arguments &arguments) {
    if (arguments.size() != 1)
        return usage("strings needs BUNDLE_PATH");
    // The call hands back no result, so success is judged by the file: a table that can't be read
    // or parsed gives 1.
    client().saveLocalizationToBundleURL(platform::URL::fileURL(arguments[0], true));
    auto table = platform::files::readFile(arguments[0] + "/Base.lproj/Localizable.strings");
    if (!table.ok())
        return say(1, "strings: not there yet");
    auto parsed = platform::parseStringsTable(*table);
    if (!parsed.ok())
        return say(1, "strings: unreadable (" + parsed.error().localizedDescription() + ")");
    return say(0, "strings: " + std::to_string(parsed->size()) + " entries");
}

} // namespace diagctl
