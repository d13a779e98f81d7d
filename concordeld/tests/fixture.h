// The daemon's parts in one test process: in-process messaging with a chosen identity, activity
// descriptions in the root's default folder, scripted activity services, and listeners that keep
// what the scheduler reports as lines.
#pragma once

#include <concordeld/scheduler.h>

#include <Concordel/daemon_interfaces.h>
#include <Concordel/framework.h>
#include <Concordel/sync_coordinator.h>
#include <Helmkit/log.h>
#include <SyncActivity/scripted_activity.h>

#include <foundation/json.h>
#include <foundation/plist.h>
#include <xpc/in_process.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace concordeld_tests {

using platform::Value;

// Text that does not parse fails the running test without stopping it, and the caller goes on with
// an empty Value.
inline Value json(const std::string &text) {
    auto read = platform::json::read(text);
    EXPECT_TRUE(read.ok()) << text;
    return read.ok() ? *read : Value();
}

// A missing error becomes "-", so a line built from this has the same number of fields with or
// without an error. Otherwise the text is domain and code, such as "SomeDomain:2".
inline std::string errorText(const std::optional<platform::Error> &error) {
    return error ? error->domain() + ":" + std::to_string(error->code()) : "-";
}

// Every report of the scheduler, as lines in the order they came.
struct Recorder : CNDProgressDelegate, CNDSchedulingObserver {
    // Guards `lines`, which the test reads while reports may still be coming in; it is mutable so
    // that the const snapshot() can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    void clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
    std::vector<std::string> snapshot() const {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Filters a copy taken by snapshot(), so add() is not held up meanwhile. Searching backwards
    // from position 0 can match at the very start and nowhere else, which makes this a prefix
    // test.
    std::vector<std::string> starting(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const auto &line : snapshot())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // Compares whole lines: "start maps" is not found by asking for "start".
    bool has(const std::string &line) const {
        auto all = snapshot();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    static std::string label(const std::optional<CNYActivityInfo> &info) { return info ? info->label : "-"; }
    void schedulerDidFinishActivity(CNDScheduler &, const std::optional<CNYActivityInfo> &finished,
                                    const std::optional<platform::Error> &error,
                                    const std::optional<CNYActivityInfo> &next) override {
        // The fields are the finished label, the error and the next label. With "maps" finished,
        // no error and nothing to follow, the line is "moved maps - -".
        add("moved " + label(finished) + " " + errorText(error) + " " + label(next));
    }
    void schedulerDidUpdateActivityProgress(CNDScheduler &, float activity, float total) override {
        // Three fixed decimals make the floats comparable as text: 0.5 and 0.25 give "progress
        // 0.500 0.250".
        add(platform::format("progress %.3f %.3f", activity, total));
    }
    void schedulerDidComplete(CNDScheduler &) override { add("complete"); }
    void schedulerDidChangeProgressState(CNDScheduler &, int64_t state) override {
        add("state " + std::to_string(state));
    }
    void schedulerDidStartSession(CNDScheduler &, size_t count, bool resuming) override {
        add("session " + std::to_string(count) + (resuming ? " resuming" : ""));
    }
    void schedulerDidStartActivity(CNDScheduler &, CNDActivity &activity) override {
        add("start " + activity.activityInfo().label);
    }
    void schedulerActivityDidCompleteSending(CNDScheduler &, CNDActivity &activity) override {
        add("sent " + activity.activityInfo().label);
    }
    // This overload takes a success flag and writes "end", while the one above writes "moved", so
    // starting() can tell the two reports apart. A failed "maps" reads "end maps NO " and then the
    // error text.
    void schedulerDidFinishActivity(CNDScheduler &, CNDActivity &activity, bool success,
                                    const std::optional<platform::Error> &error) override {
        add("end " + activity.activityInfo().label + (success ? " YES " : " NO ") + errorText(error));
    }
    void schedulerDidFinishSession(CNDScheduler &) override { add("finished"); }
};

// Runs the daemon's parts inside the test process. A test first writes descriptions and starts
// services with describe(), preferOrder() and serve(), then calls makeScheduler() and reads the
// outcome from recorder_ or logged(). SetUp and TearDown switch in-process messaging and the log
// level on and back, since both settings outlive the fixture object.
class DaemonPartsTest : public ::testing::Test {
protected:
    static constexpr const char *kStorage = "/var/mobile/Library/DeviceRegistry/test-pairing/Concordel";

    void SetUp() override {
        platform::xpc::InProcess::enable();
        entitle(Value::dictionary({{kCNYSchedulerEntitlement, true},
                                   {kCNYToolEntitlement, true},
                                   {kCNYClientEntitlement, true},
                                   {kCNYProgressObserverEntitlement, true}}));
        // logged() can count a line only if the facility lets it through, so the level is raised
        // here and lowered again in TearDown.
        Helmkit::facilityLog(kCNYLogFacility).setMaximumLevel(7);
    }
    void TearDown() override {
        // The scheduler goes first, then the services it talks to, and then the work still queued
        // runs out while in-process messaging is on. Disabling messaging earlier would leave that
        // remaining work without it.
        scheduler_.reset();
        services_.clear();
        testing_support::DeviceEnvironment::runUntilIdle();
        platform::xpc::InProcess::disable();
        Helmkit::facilityLog(kCNYLogFacility).setMaximumLevel(4);
    }
    // Replaces the whole entitlement dictionary and keeps the rest of the current identity. To
    // take one entitlement away, a test passes the full set without it.
    static void entitle(const Value &entitlements) {
        auto identity = platform::xpc::PeerIdentity::current().value();
        identity.entitlements = entitlements;
        platform::xpc::InProcess::setPeerIdentity(identity);
    }
    // A description file "<label>.plist" in the default folder; `extra` adds keys.
    void describe(const std::string &label, const std::string &service, Value::Dictionary extra = {}) {
        // Set after `extra` was passed in, so these two keys win over entries of the same name in
        // it.
        extra["label"] = label;
        extra["machServiceName"] = service;
        auto xml = platform::plist::write(Value(extra), platform::plist::Format::XML);
        // A failed ASSERT leaves this helper, not the calling test, which then runs on without the
        // file.
        ASSERT_TRUE(xml.ok());
        env_.root().writeFile(CNYGetClientListDirectory() + "/" + label + ".plist",
                              std::string(xml->begin(), xml->end()));
    }
    // The file is a bare plist array of labels in the given order, with no dictionary around it.
    void preferOrder(const std::vector<std::string> &labels) {
        Value::Array list(labels.begin(), labels.end());
        auto xml = platform::plist::write(Value(list), platform::plist::Format::XML);
        env_.root().writeFile(kCNYPreferredOrderingPath, std::string(xml->begin(), xml->end()));
    }
    // The service is held in services_ as well as returned, so it stays up until TearDown even if
    // the caller drops the result. If it fails to start, the test is marked failed and the result
    // is null, which a caller has to check before using it.
    std::shared_ptr<syncactivity::ScriptedActivity> serve(const std::string &service,
                                                          const std::string &script) {
        auto served =
            syncactivity::ScriptedActivity::start(service, json(script), "/tmp/" + service + ".record");
        EXPECT_TRUE(served.ok());
        if (!served.ok())
            return nullptr;
        services_.push_back(*served);
        return *served;
    }
    // Without a prelauncher the settings keep their own default. A second call replaces scheduler_
    // but keeps the same resume file path and the same recorder, so lines from both schedulers
    // collect in one list unless the test clears it.
    std::shared_ptr<CNDScheduler> makeScheduler(CNDPrelauncher prelauncher = nullptr) {
        CNDSchedulerSettings settings;
        settings.resumeContextURL = CNDResumeContext::defaultURL(kStorage);
        if (prelauncher)
            settings.prelauncher = std::move(prelauncher);
        scheduler_ = CNDScheduler::make(std::move(settings));
        // One recorder is registered in both roles, so observer and delegate reports share one
        // list and their relative order can be checked.
        scheduler_->addSchedulingObserver(recorder_);
        scheduler_->addProgressDelegate(recorder_);
        return scheduler_;
    }
    // defaultURL() gives a path inside the test root; hostPath() turns it into the real path that
    // plain file functions need.
    std::string resumeFile() { return env_.root().hostPath(CNDResumeContext::defaultURL(kStorage)); }
    // The daemon's lines holding `fragment` at `level` (each line once, as the system log has it).
    size_t logged(std::string_view fragment, int level) {
        size_t count = 0;
        // Each record adds one or zero, as the joined conditions are true or false. The level has
        // to be equal, so a message logged at 3 is not counted when asking for 4.
        for (const auto &record : env_.log().records())
            count += record.output == platform::log::Output::SystemLog && record.sender == kCNYLogFacility &&
                     static_cast<int>(record.level) == level &&
                     record.text.find(fragment) != std::string::npos;
        return count;
    }
    // Until the session has completed and the scheduler let go of it.
    bool waitForCompletion() {
        // The "complete" line alone does not show that the transaction is released, so both are
        // awaited. The line stays in the recorder: before waiting for a second session, clear the
        // recorder, or the first session's line will satisfy this half of the condition.
        return waitFor([&] { return recorder_->has("complete") && !scheduler_->holdsTransaction(); });
    }
    static bool waitFor(const std::function<bool()> &done) { return testing_support::eventually(done); }

    // Declared first, so it is built before the recorder, scheduler and services and destroyed
    // after them.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<CNDScheduler> scheduler_;
    std::vector<std::shared_ptr<syncactivity::ScriptedActivity>> services_;
};

} // namespace concordeld_tests
