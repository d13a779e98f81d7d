#include "phone_root.h"

#include "processes.h"

#include <ProcessKit/device_files.h>

#include <VKRLaunchService.h>
#include <VKRStubTestControl.h>

#include <Tessivo/facts.h>
#include <appregistry/record.h>
#include <appregistry/registry.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <cstdio>
#include <sys/stat.h>

namespace diagnostics_session {

using platform::Value;

namespace {

// Returns false so that it can end a return statement or the right side of an ||. It prints to
// stderr alone, so these lines are not among those the session matches against its expectations.
bool fail(const std::string &why) {
    std::fprintf(stderr, "diagnostics-session: %s\n", why.c_str());
    return false;
}

Value readHostPlist(const std::string &path) { return process_kit::readPlist(path); }

std::string bundleFile(const std::string &program, const std::string &name) {
    return buildProgram(program) + ".bundle/" + name;
}

// The serial number has to be kPhoneSerial: play registers the phone's identifier with the server
// under that same constant. The first fact that cannot be written ends the loop.
bool setFacts() {
    const std::pair<const char *, Value> facts[] = {{"SerialNumber", Value(kPhoneSerial)},
                                                    {"ProductType", Value("Phone12,1")},
                                                    {"DeviceName", Value("Phone")},
                                                    {"UniqueDeviceID", Value("00008030-SESSION-PHONE-01")}};
    for (const auto &[key, value] : facts)
        if (!Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, key, value).ok())
            return fail(std::string("cannot write the phone's ") + key);
    return true;
}

} // namespace

bool writeTrusted(const std::string &devicePath, const Value &value) {
    return process_kit::writeTrustedPlist(devicePath, value) || fail("cannot write " + devicePath);
}

// A program without an entry, or a table that is no dictionary, gives an empty dictionary, so the
// caller cannot tell either from a program that has no entitlements.
Value shippedEntitlements(const std::string &program) {
    const Value table = readHostPlist(DIAGNOSTICS_SESSION_ENTITLEMENTS);
    const Value *entry = table.isDictionary() ? table.find(program) : nullptr;
    return entry ? *entry : Value::dictionary();
}

bool layOutPhone(const SessionPlan &plan, const std::string &serverBase) {
    if (!platform::device::prepareLayout().ok())
        return fail("cannot lay out the phone's root");
    // The application's launcher configuration and record, as its bundle ships them.
    Value config = readHostPlist(bundleFile("Diagnostics", "com.corvane.Diagnostics.plist"));
    const Value recordFile = readHostPlist(bundleFile("Diagnostics", "ApplicationRecord.plist"));
    const Value opener = readHostPlist(bundleFile("diagnostics-open", "Entitlements.plist"));
    if (!config.isDictionary() || !recordFile.isDictionary() || !opener.isDictionary())
        return fail("Diagnostics or diagnostics-open ships no bundle beside " + buildProgram("Diagnostics"));
    // The launcher must start this build's binary, so its path is set here; the same path is the
    // key of the application's entitlements below.
    config.set("program", buildProgram("Diagnostics"));
    auto record = appregistry::parseRecord(Diagnostics::kVKRApplicationIdentifier, recordFile);
    if (!record || !appregistry::Registry::install(*record).ok())
        return fail("cannot install the application's record");
    // Keyed by program path. This tool has no entry, and play counts on that when it sends an open
    // request itself and expects EPERM.
    const Value entitlements =
        Value::dictionary({{buildProgram("Diagnostics"), shippedEntitlements("Diagnostics")},
                           {buildProgram("diagnostics-open"), opener}});
    if (const auto *preferences = plan.phonePreferences.asDictionary())
        for (const auto &[key, value] : *preferences)
            if (!platform::preferences::setValue(key, value, "com.corvane.Diagnostics").ok())
                return fail("cannot set the application's preference " + key);
    // A failure to write the JSON is looked at only in the last link of the chain below.
    auto rules = platform::json::write(plan.stubRules);
    // The steps run left to right and stop at the first failure. Each fail sits in parentheses
    // with its own step: && binds tighter than ||, so without them a failed write further left
    // would print this step's message too.
    return writeTrusted("/etc/xpc/services/com.corvane.Diagnostics.plist", config) &&
           writeTrusted("/etc/xpc/entitlements.plist", entitlements) && setFacts() &&
           ((platform::preferences::setValue("Server", Value(5), "com.corvane.Diagnostics").ok() &&
             platform::preferences::setValue("CustomServerURL", Value(serverBase), "com.corvane.Diagnostics")
                 .ok()) ||
            fail("cannot point the application at the stand-in")) &&
           ((rules.ok() && platform::files::createFolder("/etc/diagnostics", true, 0755).ok() &&
             platform::files::writeAtomically(Diagnostics::kVKRStubTestsPath,
                                              platform::Data(rules->begin(), rules->end()), 0644)
                 .ok()) ||
            fail("cannot write the stub tests' rules"));
}

} // namespace diagnostics_session
