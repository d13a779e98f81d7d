/*
 * Builds the wrist's device root on the host, pairs it with the phone's root and runs the wrist's
 * processes there. Laying out writes the files that starting depends on: the companion's
 * behaviour, the entitlements and the messaging daemon's service entry. Starting then goes
 * launcher, companion, link, each awaited before the next. The companion's log serves twice, first
 * as the sign that it is ready and later as the source of the reported messages.
 */
#include "wrist_root.h"

#include "phone_root.h"
#include "processes.h"

#include <testing/diagserver/child_process.h>

#include <foundation/json.h>
#include <foundation/plist.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace diagnostics_session {

using platform::Value;

namespace {

constexpr const char *kRelayService = "com.corvane.private.tinsmel.velomardiagnostics";

bool fail(const std::string &why) {
    std::fprintf(stderr, "diagnostics-session: %s\n", why.c_str());
    return false;
}

// A property list at a host path that the launcher and the entitlement lookup trust.
bool writeHostPlist(const std::string &path, const Value &value) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ::chmod(std::filesystem::path(path).parent_path().c_str(), 0755);
    auto bytes = platform::plist::write(value, platform::plist::Format::XML);
    if (!bytes.ok())
        return false;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // The mode is set outright so that the umask has no say in it. The call also fails when the
    // file could not be created, which reports a failed open above.
    return ::chmod(path.c_str(), 0644) == 0;
}

// Both roots get this same entry; runAtLoad asks for the daemon without waiting for a first
// client.
Value tellisd() {
    return Value::dictionary({{"name", "tellisd"},
                              {"program", buildProgram("tellisd")},
                              {"services", Value::array({"com.corvane.tellisd"})},
                              {"runAtLoad", true}});
}

// Call layOut before start: it stores the phone's root and writes the behaviour file whose path
// start hands to the companion.
class Wrist : public WristSide {
public:
    Wrist(std::string root, const SessionPlan &plan) : root_(std::move(root)), plan_(plan) {}
    const std::string &root() const override { return root_; }

    bool layOut(const std::string &phoneRoot) override {
        phoneRoot_ = phoneRoot;
        const Value facts = Value::dictionary({{"UniqueDeviceID", "00008030-SESSION-WRIST-01"},
                                               {"DeviceName", "Wrist"},
                                               {"ProductType", "Watch5,2"},
                                               {"SerialNumber", kWristSerial}});
        Value tests = Value::dictionary(
            {{"3733", Value::dictionary(
                          {{"results", Value::dictionary({{"ok", 1}})},
                           {"file", Value::dictionary({{"name", "wrist-3733.log"}, {"bytes", 512}})}})}});
        // The plan's tests are set after the built-in one, so a plan entry with id 3733 takes the
        // place of the default 512-byte wrist-3733.log, while other ids are added beside it.
        if (const auto *extra = plan_.wristTests.asDictionary())
            for (const auto &[id, test] : *extra)
                tests.set(id, test);
        const Value behaviour = Value::dictionary({{"tests", tests}});
        auto json = platform::json::write(behaviour);
        if (!json.ok())
            return fail("cannot write the companion's behaviour");
        std::ofstream(behaviourPath()) << *json;
        // Entitlements are keyed by the program's path in this build, so the key must come from
        // the same buildProgram call that start uses to spawn the companion.
        const Value entitlements = Value::dictionary(
            {{buildProgram("wrist-diagnostics"),
              Value::dictionary({{"com.corvane.private.tellis.messaging", Value::array({kRelayService})}})}});
        if (!writeHostPlist(root_ + "/System/Library/Tessivo/DeviceProperties.plist", facts) ||
            !writeHostPlist(root_ + "/private/etc/xpc/entitlements.plist", entitlements))
            return fail("cannot lay the wrist's root out");
        // The tool's output is shown only when pairing fails.
        auto [lines, status] =
            testing_diagserver::ChildProcess({buildProgram("farloctl"), "pair", phoneRoot_, root_}).finish();
        if (status != 0) {
            for (const auto &line : lines)
                std::fprintf(stderr, "farloctl: %s\n", line.c_str());
            return fail("farloctl pair failed");
        }
        return (writeHostPlist(phoneRoot_ + "/private/etc/xpc/services/tellisd.plist", tellisd()) &&
                writeHostPlist(root_ + "/private/etc/xpc/services/tellisd.plist", tellisd())) ||
               fail("cannot configure the messaging daemons");
    }

    bool start() override {
        launcher_ = spawnIn(root_, {buildProgram("xpclaunch")}, root_ + "/private/var/log/xpclaunch.log");
        // A process id alone does not show that the launcher is up, so its log is polled until it
        // contains "ready". The companion below is awaited in the same way.
        if (!launcher_ || !waitFor([&] {
                return readFile(root_ + "/private/var/log/xpclaunch.log").find("ready") != std::string::npos;
            }))
            return fail("xpclaunch did not start in the wrist's root");
        companion_ = spawnIn(root_, {buildProgram("wrist-diagnostics"), "--behaviour", behaviourPath()},
                             companionLog());
        if (!companion_ ||
            !waitFor([&] { return readFile(companionLog()).find("ready") != std::string::npos; }))
            return fail("the wrist's companion did not start");
        // The wrist dials the phone once a second of the clock.
        const bool linked = waitFor([&] {
            // Asks the messaging daemon afresh at each look. The space before "connected" keeps a
            // word such as "disconnected" from matching, and a matching line counts only if the
            // tool also exited with 0.
            auto [lines, status] =
                testing_diagserver::ChildProcess({buildProgram("tellisctl"), "devices"}).finish();
            for (const auto &line : lines)
                if (line.find(" connected") != std::string::npos)
                    return status == 0;
            return false;
        });
        std::printf("wrist: %s\n", linked ? "linked to the phone" : "did not link");
        return linked || fail("the wrist did not link");
    }

    // Passes on only the log lines that begin with "< ", so "< runTest" comes out as "wrist: <
    // runTest" and the "ready" line is left out.
    void report(const std::function<void(const std::string &)> &say) override {
        std::istringstream lines(readFile(companionLog()));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("< ", 0) == 0)
                say("wrist: " + line);
    }

    // Goes in the reverse order of start. The destructor calls it too, so a session that gives up
    // halfway through start still stops what it had spawned.
    void stop() override {
        stopProcess(companion_);
        stopProcess(launcher_);
    }
    ~Wrist() override { stop(); }

private:
    std::string behaviourPath() const { return root_ + "/behaviour.json"; }
    std::string companionLog() const { return root_ + "/private/var/log/wrist-diagnostics.log"; }

    std::string root_;
    std::string phoneRoot_;
    // A copy, so the caller's plan need not outlive this object.
    SessionPlan plan_;
    // Zero means not started; start takes a zero from spawnIn as failure.
    pid_t launcher_ = 0;
    pid_t companion_ = 0;
};

} // namespace

std::unique_ptr<WristSide> WristSide::make(std::string root, const SessionPlan &plan) {
    // An empty root means a session without a wrist, so callers must check for null.
    if (root.empty())
        return nullptr;
    return std::make_unique<Wrist>(std::move(root), plan);
}

} // namespace diagnostics_session
