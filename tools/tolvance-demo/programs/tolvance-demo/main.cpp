// tolvance-demo: the session availability service's road as processes in a device root (DEVICE_ROOT,
// or a temporary one). It lays out the entitlement table, the phone's serial, a registry with one
// paired and one unpaired wrist device and the service's launcher configuration, starts
// diagserver-standin and xpclaunch, points "com.corvane.Diagnostics" at the stand-in ("Server" 5),
// and runs tolvance-check three times: a new session; "IN_CURRENT_SESSION" once "currentSessionID"
// holds it; none with the stand-in stopped. It prints the stand-in's session rows read back to
// serials and exits 0 when every step answered as it should.
#include <testing/diagserver/child_process.h>

#include <ProcessKit/device_files.h>

#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>
#include <Tessivo/facts.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Value;
using testing_diagserver::ChildProcess;

constexpr const char *kDomain = "com.corvane.Diagnostics";
constexpr const char *kService = "com.corvane.Tolvance";
constexpr const char *kPhone = "F2LPHONE0001";

bool fail(const std::string &why) {
    std::fprintf(stderr, "tolvance-demo: %s\n", why.c_str());
    return false;
}

// A property list the launcher trusts: folder and file writable by their owner only.
bool writeTrusted(const std::string &devicePath, const Value &value) {
    return process_kit::writeTrustedPlist(devicePath, value) || fail("cannot write " + devicePath);
}

using process_kit::readPlist;

FarloRegistry::DeviceRecord wrist(std::string identifier, std::string serial, bool paired) {
    FarloRegistry::DeviceRecord record;
    record.identifier = std::move(identifier);
    record.paired = paired;
    record.active = paired;
    if (paired)
        record.pairingID = "6F1A0C52-0000-4000-8000-000000000001";
    record.properties[FarloRegistry::FRDevicePropertySerialNumber] = serial;
    return record;
}

bool layOut() {
    Value config = readPlist(std::string(TOLVANCE_PROGRAM) + ".bundle/com.corvane.Tolvance.plist");
    if (!config.isDictionary())
        return fail("no launcher configuration beside " TOLVANCE_PROGRAM);
    config.set("program", TOLVANCE_PROGRAM);
    const Value check = readPlist(std::string(TOLVANCE_CHECK_PROGRAM) + ".bundle/Entitlements.plist");
    if (!check.isDictionary())
        return fail("no entitlements beside " TOLVANCE_CHECK_PROGRAM);
    const Value entitlements = Value::dictionary({{TOLVANCE_CHECK_PROGRAM, check}});
    return writeTrusted("/etc/xpc/services/com.corvane.Tolvance.plist", config) &&
           writeTrusted("/etc/xpc/entitlements.plist", entitlements) &&
           (Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "SerialNumber", Value(kPhone)).ok() ||
            fail("cannot write the phone's serial")) &&
           (FarloRegistry::updateRegistry([](std::vector<FarloRegistry::DeviceRecord> &records) {
                records = {wrist("wrist-paired", "FHWRIST00042", true),
                           wrist("wrist-old", "FHWRIST00007", false)};
                return platform::Status{};
            }).ok() ||
            fail("cannot write the device registry"));
}

// Waits (on the real clock: the demo is no test) until the launcher holds the service's socket.
bool waitForLauncher(const std::string &root) {
    const std::string socket = root + "/run/xpc/" + kService;
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(socket))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail("xpclaunch does not listen for " + std::string(kService));
}

// Runs tolvance-check once, prints its line; true when it exited 0 with `expected` (empty: any
// "reply: " line, handed back in `line`).
bool check(const std::string &expected, std::string *line = nullptr) {
    auto [lines, status] = ChildProcess({TOLVANCE_CHECK_PROGRAM}).finish();
    for (const auto &l : lines)
        std::printf("tolvance-check: %s\n", l.c_str());
    std::fflush(stdout);
    const bool ok = status == 0 && lines.size() == 1 &&
                    (expected.empty() ? lines[0].rfind("reply: ", 0) == 0 && lines[0] != "reply: (none)"
                                      : lines[0] == expected);
    if (line && !lines.empty())
        *line = lines[0];
    return ok || fail("expected \"" + (expected.empty() ? "reply: <id>" : expected) + "\", exit " +
                      std::to_string(status));
}

bool setPreference(const char *key, Value value) {
    return platform::preferences::setValue(key, std::move(value), kDomain).ok() ||
           fail(std::string("cannot set ") + key);
}

} // namespace

int main() {
    std::string root = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    const bool temporary = root.empty();
    if (temporary) {
        root = (std::filesystem::temp_directory_path() / "tolvance-demo.XXXXXX").string();
        if (!mkdtemp(root.data())) {
            std::perror("tolvance-demo: mkdtemp");
            return 1;
        }
        setenv("DEVICE_ROOT", root.c_str(), 1);
    }
    bool ok = layOut();
    std::printf("device root %s: entitlements, serial %s, a paired and an unpaired wrist device\n",
                root.c_str(), kPhone);

    ChildProcess standin({DIAGSERVER_STANDIN_PROGRAM, "--sessions"});
    const std::string base = standin.line();
    if (!standin.started() || base.empty()) {
        fail("diagserver-standin did not start");
        return 1;
    }
    std::printf("diagserver-standin at %s\n", base.c_str());
    ok = ok && setPreference("Server", Value(5)) && setPreference("CustomServerURL", Value(base));

    ChildProcess launcher({XPCLAUNCH_PROGRAM});
    ok = ok && waitForLauncher(root);
    std::printf("xpclaunch serves %s on demand\n", kService);
    std::fflush(stdout);

    std::string first;
    ok = ok && check("", &first);
    const std::string session = first.size() > 7 ? first.substr(7) : std::string();
    ok = ok && setPreference("currentSessionID", Value(session)) && check("reply: IN_CURRENT_SESSION");

    auto [lines, status] = standin.finish(SIGTERM);
    for (const auto &l : lines)
        std::printf("diagserver-standin: %s\n", l.c_str());
    ok = ok && status == 0 && check("reply: (none)");

    (void)launcher.finish(SIGTERM);
    if (temporary) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::printf("tolvance-demo: %s\n", ok ? "done" : "FAILED");
    return ok ? 0 : 1;
}
