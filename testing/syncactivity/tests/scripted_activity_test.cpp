// The scripted activity service: each begin follows its own start of the script, answers go to the
// begin's connection, begins are recorded, and a peer without the scheduler's entitlement is refused.
#include <SyncActivity/scripted_activity.h>

#include <Concordel/activity_interface.h>
#include <Concordel/sync_coordinator.h>
#include <Concordel/sync_options.h>

#include <foundation/format.h>
#include <foundation/json.h>
#include <xpc/connection.h>
#include <xpc/in_process.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace platform;
using namespace platform::xpc;

constexpr const char *kService = "com.corvane.concordel.test.scripted";

class ScriptedActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        InProcess::enable();
        // Tests start as an entitled peer and must drop the entitlement themselves.
        entitle(true);
    }
    // Both ends are closed first and the remaining work is run out before in-process mode is
    // switched off. The daemon end is null if a test stopped before connect().
    void TearDown() override {
        if (daemon_)
            daemon_->invalidate();
        service_.reset();
        testing_support::DeviceEnvironment::runUntilIdle();
        InProcess::disable();
    }
    // Keeps the rest of the current identity and replaces only its entitlements.
    static void entitle(bool scheduler) {
        auto identity = PeerIdentity::current().value();
        identity.entitlements =
            scheduler ? Value::dictionary({{kCNYSchedulerEntitlement, true}}) : Value::dictionary();
        InProcess::setPeerIdentity(identity);
    }
    // Both tests name the same record, and the counts they expect (3 and 0) hold only if it starts
    // out empty, since the service counts the lines already there.
    void start(const std::string &script) {
        auto started =
            syncactivity::ScriptedActivity::start(kService, *json::read(script), "/tmp/scripted.record");
        ASSERT_TRUE(started.ok());
        service_ = *started;
    }
    // The daemon's end, keeping what the service reports and answers as lines.
    void connect() {
        daemon_ = InterfaceConnection::make(Connection::create(kService));
        daemon_->setRemoteObjectInterface(CNYActivityXPCInterface());
        daemon_->setExportedInterface(CNYActivityProgressXPCInterface());
        // The handlers are attached before resume(), so no early report is missed.
        auto progress = ExportedObject::make(CNYActivityProgressXPCInterface());
        progress->on(kCNYDidUpdateProgress, [this](const Invocation &call) {
            // A missing number shows up as "progress -1.00", which cannot be confused with a real
            // 0.
            add(format("progress %.2f", call.arguments()[0].value.asDouble().value_or(-1)));
        });
        progress->on(kCNYDidCompleteSending, [this](const Invocation &) { add("sent"); });
        daemon_->setExportedObject(progress);
        daemon_->resume();
    }
    void begin(const Value &testInput) {
        CNYSyncOptions options;
        options.testInput = testInput;
        // The proxy's error handler adds "ended" when the call fails instead of being answered.
        daemon_->remoteObjectProxy([this](const Error &) { add("ended"); })
            ->call(kCNYBeginSync, {options.encoded()}, [this](const Arguments &reply) {
                // Argument 0 is the success flag and argument 1 the error or null: false with code
                // 7 in domain "Scripted" becomes "NO Scripted:7", true without an error becomes
                // "YES".
                auto error = Error::fromValue(reply.at(1).value);
                add(std::string(reply.at(0).value.asBool().value_or(false) ? "YES" : "NO") +
                    (error ? " " + error->domain() + ":" + std::to_string(error->code()) : ""));
            });
    }
    void add(const std::string &line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Declared first, so the environment is built before the other members and destroyed after
    // them.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    std::shared_ptr<syncactivity::ScriptedActivity> service_;
    std::shared_ptr<InterfaceConnection> daemon_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(ScriptedActivityTest, EachBeginFollowsItsStartAndIsRecorded) {
    start(R"({"starts": [{"steps": [{"reply": false, "error": {"domain": "Scripted", "code": 7}}]},
                         {"steps": [{"progress": 0.25}, {"progress": "nan"}, {"completeSending": true},
                                    {"after": 5, "reply": true}]}],
              "default": {"steps": []}})");
    connect();
    begin(Value("first"));
    // Waiting for the first answer keeps the second begin's lines strictly after it.
    ASSERT_TRUE(testing_support::eventually([&] { return lines().size() == 1; }));
    begin(Value(2));
    // The refusal, two progress reports and the end of sending need no clock movement; the answer
    // still waits for its 5 virtual seconds.
    ASSERT_TRUE(testing_support::eventually([&] { return lines().size() == 4; }));
    EXPECT_TRUE(testing_support::eventuallyAdvancing([&] { return lines().size() == 5; }, 100, seconds(1),
                                                     std::chrono::milliseconds(5)));
    const auto seen = lines();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "NO Scripted:7");
    EXPECT_EQ(seen[1], "progress 0.25");
    // Only the 12 characters of "progress nan" are compared, because the C library may print more
    // after "nan".
    EXPECT_EQ(seen[2].substr(0, 12), "progress nan");
    EXPECT_EQ(seen[3], "sent");
    EXPECT_EQ(seen[4], "YES");
    begin(Value()); // the default: silence
    // A silent begin adds no line, so the count is the signal to wait for. It rises after the
    // write to the record, which can therefore be read next.
    ASSERT_TRUE(testing_support::eventually([&] { return service_->beginCount() == 3; }));
    auto recorded = syncactivity::ScriptedActivity::recorded("/tmp/scripted.record");
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0]["testInput"], Value("first"));
    EXPECT_EQ(recorded[1]["testInput"], Value(2));
    // Indexes count from 0, so the third begin is recorded as start 2.
    EXPECT_EQ(recorded[2]["start"], Value(2));
}

TEST_F(ScriptedActivityTest, APeerWithoutTheSchedulersEntitlementIsRefused) {
    // The script would answer "YES" to a served begin, so "ended" as the only line shows that the
    // call did not get through.
    start(R"({"default": {"steps": [{"reply": true}]}})");
    entitle(false);
    connect();
    begin(Value());
    ASSERT_TRUE(testing_support::eventually([&] { return lines() == std::vector<std::string>{"ended"}; }));
    EXPECT_EQ(service_->beginCount(), 0u);
}

} // namespace
