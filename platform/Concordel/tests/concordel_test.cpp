// The activity side of a paired sync: options through their keyed archive, and a coordinator that
// serves only the scheduler, passes the begin on as a start command and reports back to its begin.
#include <Concordel/activity_interface.h>
#include <Concordel/sync_coordinator.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <xpc/connection.h>
#include <xpc/in_process.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace platform;
using namespace platform::xpc;

constexpr const char *kService = "com.corvane.concordel.testsync";

// Sets every field to something other than its default, so one lost in the archive would break the
// equality. A second round trip with default options shows that absent fields come back unset and
// the job count returns to its default.
TEST(CNYSyncOptions, EveryFieldSurvivesItsKeyedArchiveAndAbsentOnesKeepTheirDefaults) {
    CNYSyncOptions options;
    options.activityInfoDirectory = "/System/Library/PairedSync/Activities";
    options.jobs = std::vector<std::string>{"maps", "photos"};
    options.dryRun = true;
    options.testInputs = Value::Array{Value("a"), Value(2)};
    options.testInput = Value("a");
    options.terminationJobCount = 3;
    auto bytes = options.archive();
    ASSERT_TRUE(bytes.ok());
    auto back = CNYSyncOptions::unarchive(*bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, options);
    auto plain = CNYSyncOptions::unarchive(*CNYSyncOptions().archive());
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->terminationJobCount, 2147483647);
    EXPECT_FALSE(plain->jobs);
    // Two refusals: bytes that are no archive, and a dictionary with valid fields but no class
    // name.
    EXPECT_FALSE(CNYSyncOptions::unarchive(Data{'x'}).ok());
    EXPECT_FALSE(CNYSyncOptions::decode(Value::dictionary({{"dryRun", true}})));
}

// Counts start commands. The count is atomic because the coordinator calls the delegate on its own
// queue while the test thread reads it.
struct Starts : CNYSyncCoordinatorDelegate {
    std::atomic<int> count{0};
    void syncCoordinatorDidReceiveStartSyncCommand(CNYSyncCoordinator &) override { ++count; }
};

// Plays the scheduler daemon against a real coordinator over in-process connections. Whatever the
// daemon's end sees is recorded as text in events_, in order of arrival, so a test can compare the
// whole exchange at once. The callbacks run on other threads, hence the mutex around the list.
class CoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        InProcess::enable();
        // Entitled by default, so only the refusal test has to change the identity.
        entitle(true);
        coordinator_ = CNYSyncCoordinator::syncCoordinatorWithServiceName(kService);
        coordinator_->setDelegate(starts_);
    }
    // The daemon's end closes before the coordinator goes, and the queues are drained before
    // in-process mode is switched off. The callbacks capture the fixture, so they should have
    // finished before it is destroyed.
    void TearDown() override {
        if (daemon_)
            daemon_->invalidate();
        coordinator_.reset();
        env_.runUntilIdle();
        InProcess::disable();
    }
    // Replaces the entitlements of the current identity, keeping its other fields. The coordinator
    // checks them when it accepts a connection, so call this before connect.
    static void entitle(bool scheduler) {
        auto identity = PeerIdentity::current().value();
        identity.entitlements =
            scheduler ? Value::dictionary({{kCNYSchedulerEntitlement, true}}) : Value::dictionary();
        InProcess::setPeerIdentity(identity);
    }
    // The daemon's end: begins the sync and keeps what the service reports.
    void connect() {
        daemon_ = InterfaceConnection::make(Connection::create(kService));
        daemon_->setRemoteObjectInterface(CNYActivityXPCInterface());
        daemon_->setExportedInterface(CNYActivityProgressXPCInterface());
        auto progress = ExportedObject::make(CNYActivityProgressXPCInterface());
        progress
            ->on(kCNYDidUpdateProgress,
                 [this](const Invocation &call) {
                     // std::to_string prints six decimals, so 0.33 is recorded as "0.330000".
                     record(std::to_string(*call.arguments()[0].value.asDouble()));
                 })
            .on(kCNYDidCompleteSending, [this](const Invocation &) { record("sent"); });
        daemon_->setExportedObject(progress);
        daemon_->setInvalidationHandler([this] { record("invalidated"); });
        daemon_->resume();
    }
    // Records "begin YES" or "begin NO" when the answer arrives, which for an accepted begin is at
    // completion and not when the sync starts. A failed call records "unreachable" instead.
    void begin(CNYSyncOptions options) {
        daemon_->remoteObjectProxy([this](const Error &) { record("unreachable"); })
            ->call(kCNYBeginSync, {Argument(options.encoded())}, [this](const Arguments &reply) {
                record(std::string("begin ") + (reply[0].value.asBool() == true ? "YES" : "NO"));
            });
        env_.runUntilIdle();
    }
    void record(const std::string &event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // Messages cross the in-process sockets on reader threads that idle accounting does not see.
    void waitForEvents(size_t count) {
        ASSERT_TRUE(testing_support::eventually([&] {
            std::lock_guard lock(mutex_);
            return events_.size() >= count;
        }));
    }
    // Empties the list as it returns it, so a further call gives just what arrived since.
    std::vector<std::string> events() {
        env_.runUntilIdle();
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

    // Declared first and so destroyed last, after the coordinator and connection that run in it.
    testing_support::DeviceEnvironment env_;
    std::shared_ptr<CNYSyncCoordinator> coordinator_;
    std::shared_ptr<Starts> starts_ = std::make_shared<Starts>();
    InterfaceConnectionRef daemon_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Follows one begin from start to answer. The reports before the begin and after the completion
// must be dropped with a log entry, and the answer must come after the last report.
TEST_F(CoordinatorTest, ABeginStartsTheSyncWhoseReportsReachTheDaemonAndWhoseCompletionAnswersIt) {
    coordinator_->reportProgress(0.1); // no begin yet: dropped
    connect();
    CNYSyncOptions options;
    options.dryRun = true;
    begin(options);
    // The start command is queued on the coordinator's own queue, so the test waits for it before
    // reading the options.
    ASSERT_TRUE(testing_support::eventually([&] { return starts_->count == 1; }));
    ASSERT_TRUE(coordinator_->currentOptions());
    EXPECT_TRUE(coordinator_->currentOptions()->dryRun);
    coordinator_->reportProgress(0.33);
    coordinator_->reportProgress(0.66);
    coordinator_->syncDidCompleteSending();
    coordinator_->reportProgress(1.0);
    coordinator_->syncDidComplete();
    coordinator_->syncDidComplete(); // answered already: dropped
    // Five events are due: three progress reports, the end of sending and the answer. The early
    // 0.1 and the second completion add none.
    waitForEvents(5);
    EXPECT_EQ(events(), (std::vector<std::string>{"0.330000", "0.660000", "sent", "1.000000", "begin YES"}));
    // Completion clears the outstanding begin, and its options go with it.
    EXPECT_FALSE(coordinator_->currentOptions());
    EXPECT_TRUE(env_.log().contains("dropped the completion while no sync was begun"));
    EXPECT_TRUE(env_.log().contains("dropped a progress report while no sync was begun"));
}

// The connection is refused on acceptance, before an exported object is attached, so the begin
// cannot reach the delegate.
TEST_F(CoordinatorTest, APeerWithoutTheSchedulersEntitlementIsRefusedBeforeAnyCall) {
    entitle(false);
    connect();
    begin(CNYSyncOptions());
    // Looks for the invalidation by name instead of counting events, because the failed begin may
    // record one of its own before or after it.
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex_);
        return std::find(events_.begin(), events_.end(), "invalidated") != events_.end();
    }));
    auto seen = events();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "invalidated"), seen.end());
    // Besides the missing YES, the start count must stay at zero, and the log must name the
    // entitlement that was lacking.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "begin YES"), 0);
    EXPECT_EQ(starts_->count, 0);
    EXPECT_TRUE(env_.log().contains("without the entitlement com.corvane.concordel.scheduler"));
}

} // namespace
