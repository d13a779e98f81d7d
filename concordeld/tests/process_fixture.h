// The daemon as its launcher starts it: a phone and its wrist device paired by farloctl, each root's
// launcher and messaging daemon on the shared virtual clock, the phone running concordeld, scripted
// sync-activity services and (where a test asks) farlomapscd.
#pragma once

#include <Concordel/daemon_interfaces.h>
#include <Concordel/framework.h>
#include <Concordel/progress_observer.h>
#include <Concordel/sync_coordinator.h>
#include <FarloRegistry/registry.h>
#include <Helmkit/log.h>
#include <SyncActivity/scripted_activity.h>
#include <Tellis/constants.h>
#include <Tellis/service.h>

#include <foundation/json.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <xpc/event_stream.h>

#include <testing/eventually.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/wait.h>

namespace concordeld_tests {

using Device = testing_support::PairedDevices::Device;
using platform::Value;

// Every call the daemon makes on a progress client, with the label of the activity it was about.
struct Watcher {
    // The observer's callback writes on its own queue while the test thread reads, so the fields
    // below are touched under this lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    // Progress reports carry no label, so the last one named is remembered here and put in front
    // of each progress line.
    std::string label = "-";
    bool answered = false; // the daemon has answered its first question, so it hears every report
    std::shared_ptr<CNYProgressObserver> observer;
    void record(const std::string &operation, const platform::xpc::Arguments &arguments) {
        std::lock_guard lock(mutex);
        answered = answered || operation == kCNYGetCurrentState;
        // The first answer names the activity already running when the watcher attached.
        if (operation == kCNYScheduledActivityChanged && !arguments.empty())
            label = arguments[0].value.textOr("-");
        // In the answer to the first question the label is the second argument; in a change report
        // it is the first. The size is checked before either is read.
        if (operation == kCNYGetCurrentState && arguments.size() > 1)
            label = arguments[1].value.textOr("-");
        if (operation == kCNYScheduledActivityProgressChanged && arguments.size() == 2) {
            // A value that is not a number becomes -1 and is dropped with the zeros. With the
            // label "maps", 0.5 is kept as "maps 0.50" and 0 leaves no line.
            const double progress = arguments[0].value.asDouble().value_or(-1);
            if (progress > 0)
                lines.push_back(label + " " + platform::format("%.2f", progress));
        }
        if (operation == kCNYScheduledActivitiesDidComplete)
            lines.push_back("complete");
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    bool hasAnswered() {
        std::lock_guard lock(mutex);
        return answered;
    }
    bool has(const std::string &line) {
        auto all = snapshot();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
};

// Drives the daemon as a separate process. A test adds activities and an order first, then calls
// startAndUnlock() and, to follow progress, watch(). As the daemon shares no memory with the test,
// results come from logs, record files, the command-line tool and the observer's callbacks.
class ConcordeldProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A fatal failure in SetUp keeps the test body from running, so no test works with devices
        // that failed to pair.
        ASSERT_TRUE(devices_.pairForMessaging(&why)) << why;
        // The daemon logs in its own process, where a call from here cannot set its level, so the
        // level is passed as a global preference before the launchers start.
        ASSERT_TRUE(platform::preferences::setValue(Helmkit::kProcessMaximumLevelKey, Value(7),
                                                    platform::preferences::kGlobalDomain)
                        .ok());
        entitleProgram(testing_support::PairedDevices::program("concordeld"),
                       Value::dictionary({{"com.corvane.farlo.farloregistry", true},
                                          {kCNYClientEntitlement, true},
                                          {kCNYProgressObserverEntitlement, true},
                                          {kCNYSchedulerEntitlement, true},
                                          {"com.corvane.private.tellis.localpairing", true},
                                          {"com.corvane.gantrey.launchapplications", true}}));
        devices_.entitle(Device::Phone, Value::dictionary({{kCNYProgressObserverEntitlement, true},
                                                           {kCNYToolEntitlement, true}}));
        // The launch description is read from the build's configured directory, so tests use that
        // file and not a copy written here. If it cannot be read, the next check stops the setup.
        auto config = readPlist(std::string(CONCORDELD_LAUNCH_DIR) + "/concordeld.plist");
        ASSERT_TRUE(config.isDictionary());
        devices_.addService(Device::Phone, "concordeld.plist", config);
    }
    void TearDown() override {
        // The callback captures the fixture, so the observer is invalidated while watcher_ still
        // exists. It is null in tests that did not call watch().
        if (watcher_.observer)
            watcher_.observer->invalidate();
        watcher_.observer.reset();
        if (HasFailure())
            std::fprintf(stderr, "---- phone launcher:\n%s\n---- concordeld:\n%s\n",
                         devices_.launcherLog(Device::Phone).c_str(), daemonLog().c_str());
    }
    // A file that cannot be opened gives no bytes, and a failed parse gives an empty Value.
    // Callers therefore check for a dictionary instead of catching an error.
    static Value readPlist(const std::string &hostPath) {
        std::ifstream in(hostPath, std::ios::binary);
        platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return platform::plist::readValue(bytes).valueOr(Value());
    }
    void entitleProgram(const std::string &program, const Value &entitlements) {
        const std::string table = devices_.root(Device::Phone).hostPath("/etc/xpc/entitlements.plist");
        // The table is shared by all programs, so it is read, changed and written back whole.
        // Entries of other programs stay as they are, the entry for this program is replaced, and
        // a missing table starts out empty.
        Value entries = readPlist(table);
        if (!entries.isDictionary())
            entries = Value::dictionary();
        entries.set(program, entitlements);
        auto xml = platform::plist::write(entries, platform::plist::Format::XML);
        ASSERT_TRUE(xml.ok());
        // The stream is a temporary, closed at the end of this statement, so the contents are
        // written out before the permissions change.
        std::ofstream(table, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(xml->data()), static_cast<std::streamsize>(xml->size()));
        // Written in octal: the owner may write and everyone may read, whatever the umask of the
        // test process.
        std::filesystem::permissions(table, std::filesystem::perms(0644));
    }
    // A scripted activity `label` served as "com.corvane.concordel.test.<label>".
    void addActivity(const std::string &label, const std::string &script) {
        // This name ties the parts together: the launcher entry, the script's path and the
        // description all use it, and begins() builds it again to find the record. Changing the
        // prefix means changing it in both places.
        const std::string service = "com.corvane.concordel.test." + label;
        devices_.addService(
            Device::Phone, "sync-activity-" + label + ".plist",
            Value::dictionary({{"name", "sync-activity-" + label},
                               {"program", testing_support::PairedDevices::program("sync-activity")},
                               {"arguments", Value::array({service})},
                               {"services", Value::array({service})}}));
        devices_.root(Device::Phone).writeFile(syncactivity::scriptPath(service), script);
        describe(label, service);
    }
    void describe(const std::string &label, const std::string &service, std::optional<double> timeout = {}) {
        Value description = Value::dictionary({{"label", label}, {"machServiceName", service}});
        // Without a timeout the key is left out altogether, so the reader sees it as absent and
        // not as zero.
        if (timeout)
            description.set("timeoutSeconds", *timeout);
        auto xml = platform::plist::write(description, platform::plist::Format::XML);
        devices_.root(Device::Phone)
            .writeFile(CNYGetClientListDirectory() + "/" + label + ".plist",
                       std::string(xml->begin(), xml->end()));
    }
    void preferOrder(const std::vector<std::string> &labels) {
        Value::Array list(labels.begin(), labels.end());
        auto xml = platform::plist::write(Value(list), platform::plist::Format::XML);
        devices_.root(Device::Phone)
            .writeFile(kCNYPreferredOrderingPath, std::string(xml->begin(), xml->end()));
    }
    // Both launchers linked, then the first unlock, which launches the daemon (and nothing before it).
    void startAndUnlock() {
        std::string why;
        // The ASSERTs in this helper return from the helper alone. A test that cannot go on
        // without the daemon has to check for a fatal failure after the call.
        ASSERT_TRUE(devices_.startLinked(&why)) << why;
        // Checked before the unlock; otherwise a daemon launched too early would look just like
        // one launched by the unlock.
        EXPECT_EQ(launches(), 0u);
        ASSERT_EQ(devices_.run(Device::Phone, "devicectl", {"unlock"}), 0);
        ASSERT_TRUE(testing_support::eventually([&] { return launches() == 1; }))
            << devices_.launcherLog(Device::Phone);
    }
    // Reads back what the scripted service for this label recorded, so the label has to be one
    // given to addActivity().
    std::vector<Value> begins(const std::string &label) {
        return syncactivity::ScriptedActivity::recorded(
            syncactivity::recordPath("com.corvane.concordel.test." + label));
    }
    // Meant for one use per test: watcher_ keeps its lines and its answered flag, so after a
    // second call the wait below would return at once, on the strength of the first answer.
    void watch() {
        watcher_.observer = CNYProgressObserver::make(
            platform::Queue::serial("process-test.watch"), {},
            [this](const std::string &operation, const platform::xpc::Arguments &arguments) {
                watcher_.record(operation, arguments);
            });
        // Registered before the clock moves on, so no report goes by unheard.
        ASSERT_TRUE(testing_support::eventually([&] { return watcher_.hasAnswered(); }));
    }
    std::string daemonLog() {
        return devices_.root(Device::Phone)
            .readFile("/var/mobile/Library/Logs/Helmkit/com.corvane.concordel.log");
    }
    // Counts launches by their lines in the launcher's log, restarts included. The log is copied
    // once, so lines added during the search do not disturb it.
    size_t launches() {
        const std::string log = devices_.launcherLog(Device::Phone);
        size_t count = 0;
        for (size_t at = log.find("started concordeld as pid"); at != std::string::npos;
             at = log.find("started concordeld as pid", at + 1))
            ++count;
        return count;
    }
    pid_t daemonPid() {
        const std::string log = devices_.launcherLog(Device::Phone);
        // Searches from the end to find the latest launch, since a restarted daemon has a new pid.
        const size_t at = log.rfind("started concordeld as pid ");
        // 26 is the length of the searched text with its final space, and atoi stops at the first
        // character after the digits. The result is 0 if there was no launch; check for that
        // before signalling, because kill() with pid 0 reaches the caller's own process group.
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 26);
    }
    // The tool's exit status is not passed on; callers judge by the text.
    std::string state() {
        std::string out;
        devices_.run(Device::Phone, "concordelctl", {"state"}, &out);
        return out;
    }
    // Moves the shared clock on `step` a round, one round each 20 ms of real time, until `done`.
    static bool advancingUntil(const std::function<bool()> &done, int rounds, platform::Duration step) {
        // `rounds` bounds the wait: 100 rounds of one second cover up to 100 s of virtual time in
        // about 2 s of real time.
        return testing_support::eventuallyAdvancing(done, rounds, step, std::chrono::milliseconds(20));
    }

    // Declared before the watcher, so the devices are destroyed after it.
    testing_support::PairedDevices devices_;
    Watcher watcher_;
};

} // namespace concordeld_tests
