// The daemon's three endpoints in one process: entitlements at each, progress clients entitled or
// not, and the tool's listing.
#include "fixture.h"

#include <concordeld/daemon.h>

#include <Concordel/clients.h>
#include <Dormath/device_control.h>

#include <foundation/files.h>

#include <atomic>

namespace concordeld_tests {
namespace {

// Records calls as text, one line each: the operation, then its arguments separated by spaces,
// with "nil" for null. Observers add lines on their queue while the test thread reads, so access
// goes through the lock.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string &operation, const platform::xpc::Arguments &arguments) {
        std::string line = operation;
        for (const auto &argument : arguments)
            line += " " + (argument.value.isNull() ? std::string("nil") : argument.value.description());
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Counts lines that start with the prefix, so a caller can give an operation alone or add
    // arguments to narrow the match. It works on a snapshot and takes no lock itself, since
    // snapshot() locks the same non-recursive mutex.
    size_t count(const std::string &prefix) {
        size_t n = 0;
        for (const auto &line : snapshot())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

// Runs a whole daemon inside the test process, with its outward reports replaced by stubs, and
// talks to it through the real client classes.
class EndpointsTest : public DaemonPartsTest {
protected:
    // The device is unlocked before a test starts its daemon, so none of these tests depends on an
    // unlock arriving later.
    void SetUp() override {
        DaemonPartsTest::SetUp();
        ASSERT_TRUE(Dormath::control::unlock().ok());
    }
    // Observers let go first, while the daemon is still there, and the daemon is stopped before it
    // is released. daemon_ can be null here if a test failed before starting it.
    void TearDown() override {
        for (auto &observer : observers_)
            observer->invalidate();
        observers_.clear();
        if (daemon_)
            daemon_->stop();
        daemon_.reset();
        DaemonPartsTest::TearDown();
    }
    void startDaemon(std::optional<std::string> pairing = std::nullopt) {
        CNDaemonSettings settings;
        settings.storageFolder = kStorage;
        settings.scheduler.resumeContextURL = CNDResumeContext::defaultURL(kStorage);
        settings.pairingID = [pairing] { return pairing; };
        settings.sinks.setScalar = [](const std::string &, int64_t) {};
        settings.sinks.powerLog = [](const std::string &, const Value::Dictionary &) {};
        settings.sinks.deliveryStatistics = [](platform::QueueRef queue,
                                               std::function<void(const Value &)> reply) {
            // Replies later on the given queue and never inside the call, with an empty dictionary
            // that yields no services.
            queue->async([reply] { reply(Value::dictionary()); });
        };
        settings.sinks.initialSyncStarted = [] {};
        settings.sinks.initialSyncCompleted = [](bool) {};
        // Locked because the daemon may publish from a thread other than the test's.
        settings.publishSummary = [this](const Value &plist) {
            std::lock_guard lock(summaryMutex_);
            summaries_.push_back(plist);
        };
        daemon_ = CNDaemon::make(std::move(settings));
    }
    // The callback shares ownership of the recorder, so a late report is still written to a live
    // object after the test's own pointer is gone. Observers are kept in order of creation and
    // share one serial queue, which lets a test wait for all their handlers at once.
    std::shared_ptr<Calls> observe() {
        auto calls = std::make_shared<Calls>();
        observers_.push_back(CNYProgressObserver::make(
            observerQueue_, {},
            [calls](const std::string &operation, const platform::xpc::Arguments &arguments) {
                calls->add(operation, arguments);
            }));
        return calls;
    }
    // The services' steps wait on the clock from when they read the begin, which this thread does not
    // see: the clock moves a second a round until `done`.
    static bool advancingUntil(const std::function<bool()> &done) {
        return testing_support::eventuallyAdvancing(done, 600, platform::seconds(1),
                                                    std::chrono::milliseconds(5));
    }
    // The scheduler entitlement is part of each set, so an empty list still grants that one. Tests
    // name only what they add to it.
    static Value entitlements(std::initializer_list<const char *> names) {
        Value::Dictionary granted{{kCNYSchedulerEntitlement, true}};
        for (const char *name : names)
            granted[name] = true;
        return Value(granted);
    }

    std::shared_ptr<CNDaemon> daemon_;
    std::vector<std::shared_ptr<CNYProgressObserver>> observers_;
    platform::QueueRef observerQueue_ = platform::Queue::serial("endpoints-test");
    std::mutex summaryMutex_;
    std::vector<Value> summaries_;
};

TEST_F(EndpointsTest, AnUnentitledToolIsRefusedWithOneLineAndAnUnentitledClientSilently) {
    startDaemon();
    // Grants the client and observer entitlements but not the tool's, so the refusal comes from
    // the tool endpoint's own check.
    entitle(entitlements({kCNYClientEntitlement, kCNYProgressObserverEntitlement}));
    {
        CNYToolClient tool;
        EXPECT_FALSE(tool.orderedActivityInfos().ok());
    }
    ASSERT_TRUE(waitFor([&] { return logged("is missing entitlement", 4) == 1; }));
    // Takes the client entitlement away as well, after the tool's refusal has been logged, so the
    // two refusals can't be confused.
    entitle(entitlements({}));
    std::atomic<bool> ended{false};
    struct Ends : CNYConnectionDelegate {
        std::atomic<bool> *ended;
        void connectionDidBecomeInvalid(CNYConnection &) override { *ended = true; }
    };
    auto delegate = std::make_shared<Ends>();
    delegate->ended = &ended;
    auto client = CNYConnection::make(delegate);
    client->startSync();
    ASSERT_TRUE(waitFor([&] { return ended.load(); }));
    // The count is still the one line from the tool, which shows that the refused client added
    // none. The check comes after the invalidation, when the refusal has already happened.
    EXPECT_EQ(logged("is missing entitlement", 4), 1u);
    // The refused client had asked for a sync, so a held transaction would mean that its request
    // got through.
    EXPECT_FALSE(daemon_->scheduler()->holdsTransaction());
}

TEST_F(EndpointsTest, OnlyTheEntitledProgressClientHearsReportsAndTheOtherGetsEmptyAnswers) {
    describe("A", "test.sync.A");
    serve("test.sync.A",
          R"({"default": {"steps": [{"after": 1, "progress": 0.5}, {"after": 1, "reply": true}]}})");
    startDaemon();
    entitle(entitlements({kCNYToolEntitlement}));
    auto unentitled = observe();
    ASSERT_TRUE(waitFor([&] { return unentitled->count(kCNYGetCurrentState) == 1; }));
    // Two calls are expected, in this order: the note naming the missing entitlement, then a state
    // answer with only zeros and nils.
    EXPECT_EQ(unentitled->snapshot(),
              (std::vector<std::string>{std::string(kCNYNoteClientNotEntitled) + " " +
                                            kCNYProgressObserverEntitlement,
                                        std::string(kCNYGetCurrentState) + " 0 nil 0 0 nil"}));
    EXPECT_EQ(logged("is not entitled to be a progress observer", 3), 1u);
    // Changed only after the first observer has had its answer, so the first connection was judged
    // without the entitlement and the second one with it.
    entitle(entitlements({kCNYToolEntitlement, kCNYProgressObserverEntitlement}));
    auto entitled = observe();
    ASSERT_TRUE(waitFor([&] { return entitled->count(kCNYGetCurrentState) == 1; }));
    {
        CNYToolClient tool;
        tool.startSyncWithOptions({});
        ASSERT_TRUE(tool.orderedActivityInfos().ok());
    }
    ASSERT_TRUE(advancingUntil([&] { return entitled->count(kCNYScheduledActivitiesDidComplete) == 1; }))
        << testing::PrintToString(entitled->snapshot());
    EXPECT_EQ(entitled->count(std::string(kCNYScheduledActivityProgressChanged) + " 0.5 0.5"), 1u)
        << testing::PrintToString(entitled->snapshot());
    // Still the same two calls after a whole session: granting the entitlement later doesn't turn
    // an existing connection into an entitled one.
    EXPECT_EQ(unentitled->snapshot().size(), 2u);
}

TEST_F(EndpointsTest, AProgressClientThatLeavesDuringASessionIsNoLongerCalled) {
    describe("A", "test.sync.A");
    serve("test.sync.A",
          R"({"default": {"steps": [{"after": 1, "progress": 0.5}, {"after": 1, "reply": true}]}})");
    startDaemon();
    auto leaving = observe();
    auto staying = observe();
    ASSERT_TRUE(waitFor(
        [&] { return leaving->count(kCNYGetCurrentState) + staying->count(kCNYGetCurrentState) == 2; }));
    {
        CNYToolClient tool;
        tool.startSyncWithOptions({});
        ASSERT_TRUE(tool.orderedActivityInfos().ok());
    }
    // By now the activity has been announced, while its script still has two one-second steps to
    // go, so the observer leaves in the middle of the session.
    ASSERT_TRUE(waitFor([&] { return leaving->count(kCNYScheduledActivityChanged) == 1; }));
    observers_[0]->invalidate();
    // A report the observer was handling as it let go is counted; none after it.
    observerQueue_->sync([] {});
    // The empty block above returns only after the handlers queued before it, so this number
    // already includes a report that was under way.
    const size_t heard = leaving->snapshot().size();
    // The other observer hearing the completion proves that reports went on being sent; without
    // that, an unchanged count would show nothing.
    ASSERT_TRUE(advancingUntil([&] { return staying->count(kCNYScheduledActivitiesDidComplete) == 1; }));
    EXPECT_EQ(leaving->snapshot().size(), heard);
}

TEST_F(EndpointsTest, TheToolListsTheFolderInItsOwnOrder) {
    describe("B", "test.sync.B");
    describe("A", "test.sync.A");
    preferOrder({"A", "B"});
    startDaemon();
    CNYToolClient tool;
    auto listed = tool.orderedActivityInfos();
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> labels, expected;
    for (const auto &info : *listed)
        labels.push_back(info.label);
    auto names = platform::files::listFolder(CNYGetClientListDirectory(), true);
    ASSERT_TRUE(names.ok());
    // The expected labels come from the folder listing, not from the preferred order set above.
    // Dropping six characters removes ".plist", so "A.plist" gives "A"; a shorter name would make
    // the length wrap around.
    for (const auto &name : *names)
        expected.push_back(name.substr(0, name.size() - 6));
    EXPECT_EQ(labels, expected);
}

} // namespace
} // namespace concordeld_tests
