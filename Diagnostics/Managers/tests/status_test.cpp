// A device's status loop exchanges: its report and the command back (serialised, at most 20 s on
// the platform clock, a late reply dropped), the unenrol report and the results.
#include "fixture.h"

#include <VKRClientStatus.h>
#include <VKRResults.h>

#include <net/url_error.h>

namespace diagnostics_test {
namespace {

using testing_diagserver::envelopeReply;
using testing_diagserver::Fault;
using testing_diagserver::Release;

VKRClientStatus report(const std::string &device, const std::string &status) {
    VKRClientStatus s;
    s.deviceId = device;
    s.clientStatus = status;
    s.progress = Value(0);
    return s;
}

TEST(StatusModels, WrittenWithEveryKeyAndReadOnlyWhenEachValueFits) {
    VKRClientStatus idle;
    idle.deviceId = "D-1";
    idle.clientStatus = kVKRClientStatusIdle;
    EXPECT_EQ(idle.dictionary(), Value::dictionary({{"deviceId", "D-1"},
                                                    {"clientStatus", "Idle"},
                                                    {"currentTest", Value::null()},
                                                    {"progress", Value::null()}}));
    EXPECT_EQ(VKRResults().dictionary(),
              Value::dictionary(
                  {{"deviceId", Value::null()}, {"test", Value::null()}, {"results", Value::null()}}));

    VKRCommandResponse full(Value::dictionary({{"deviceId", "D-1"},
                                               {"command", "StartNewTest"},
                                               {"testId", 2749},
                                               {"data", Value::dictionary({{"k", 1}})},
                                               {"progress", 12.5}}));
    EXPECT_EQ(full.deviceId, "D-1");
    EXPECT_EQ(full.command, "StartNewTest");
    EXPECT_EQ(full.testId, Value(2749));
    EXPECT_EQ(full.data, Value::dictionary({{"k", 1}}));
    EXPECT_EQ(full.progress, Value(12.5));
    VKRCommandResponse wrong(Value::dictionary({{"deviceId", ""},
                                                {"command", 3},
                                                {"testId", "2749"},
                                                {"data", Value::dictionary()},
                                                {"progress", "12"}}));
    EXPECT_FALSE(wrong.deviceId || wrong.command || wrong.testId || wrong.data || wrong.progress);
    EXPECT_TRUE(VKRServerStatus(Value::dictionary({{"code", "NoError"}})).statusSuccess());
    EXPECT_FALSE(VKRServerStatus(Value::dictionary({{"code", "noerror"}})).statusSuccess());
}

class StatusTest : public ClientTest {};

TEST_F(StatusTest, AReportGetsTheDevicesNextCommand) {
    server_->scriptStatus("D-1", {Value::dictionary({{"command", "StartNewTest"}, {"testId", 2749}})});
    server_->scriptStatusFor("D-1", kVKRClientStatusTestCompleted,
                             Value::dictionary({{"command", "SendTestResults"}}));
    auto status = report("D-1", kVKRClientStatusIdle);
    std::optional<platform::Error> error;
    auto first = client_.sendClientStatus(status, &error);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->command, "StartNewTest");
    EXPECT_EQ(first->testId, Value(2749));
    EXPECT_EQ(first->deviceId, "D-1");
    status.clientStatus = kVKRClientStatusTestCompleted;
    status.currentTest = "2749";
    EXPECT_EQ(client_.sendClientStatus(status, &error)->command, "SendTestResults");
    status.clientStatus = kVKRClientStatusIdle;
    EXPECT_EQ(client_.sendClientStatus(status, &error)->command, "None");
    EXPECT_FALSE(error);
    auto sent = server_->statusReports();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].report["currentTest"].isNull());
    EXPECT_EQ(sent[1].report["currentTest"], Value("2749"));
    EXPECT_TRUE(env_.log().contains("[Command] < DeviceID: D-1 Command: StartNewTest TestId: 2749"));
}

TEST_F(StatusTest, AReplyWithoutAStatusResponseGivesNothing) {
    server_->answer(Route::ClientStatus, envelopeReply(kNoError));
    std::optional<platform::Error> error;
    EXPECT_FALSE(client_.sendClientStatus(report("D-1", kVKRClientStatusIdle), &error));
    EXPECT_FALSE(error);
    server_->refuse();
    EXPECT_FALSE(client_.sendClientStatus(report("D-1", kVKRClientStatusIdle), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::net::URLErrorCannotConnectToHost);
    EXPECT_TRUE(env_.log().contains("[STATUS] <ERROR> "));
}

TEST_F(StatusTest, AReplyAfterTwentySecondsIsDroppedAndChangesNothing) {
    server_->scriptStatus("D-1", {Value::dictionary({{"command", "Exit"}})});
    std::shared_ptr<Release> held;
    server_->fault(Route::ClientStatus, heldFor(platform::seconds(25), held));
    auto error = std::make_shared<std::optional<platform::Error>>();
    auto call = std::async(std::launch::async, [this, error] {
        return client_.sendClientStatus(report("D-1", kVKRClientStatusIdle), error.get());
    });
    ASSERT_TRUE(held->waitForArrivals(1));
    platform::Clock::advance(platform::seconds(20));
    EXPECT_FALSE(call.get()) << "no command once 20 s have passed";
    EXPECT_FALSE(*error);
    platform::Clock::advance(platform::seconds(5));
    ASSERT_TRUE(server_->waitForRequests(1)) << "the late reply went out";
    // The next report waits behind nothing and sees the next command.
    server_->scriptStatus("D-1", {Value::dictionary({{"command", "Pause"}})});
    auto next = client_.sendClientStatus(report("D-1", kVKRClientStatusIdle), error.get());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->command, "Pause");
    EXPECT_FALSE(*error);
}

TEST_F(StatusTest, ReportsOfSeveralDevicesGoOneAtATime) {
    auto release = std::make_shared<Release>();
    server_->faultAlways(Route::ClientStatus, Fault::delayed(release));
    std::vector<std::future<std::shared_ptr<VKRCommandResponse>>> devices;
    for (const char *device : {"D-1", "D-2", "D-3"})
        devices.push_back(std::async(std::launch::async, [this, device] {
            return client_.sendClientStatus(report(device, kVKRClientStatusIdle), nullptr);
        }));
    ASSERT_TRUE(release->waitForArrivals(1));
    // While the first report is held, the others wait on the client's queue, not at the server.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_EQ(server_->server().requestCount(), 1u);
    release->release();
    std::set<std::string> answered;
    for (auto &device : devices)
        answered.insert(*device.get()->deviceId);
    EXPECT_EQ(answered, (std::set<std::string>{"D-1", "D-2", "D-3"}));
    EXPECT_EQ(server_->statusReports().size(), 3u);
}

TEST_F(StatusTest, UnenrolGoesToClientStatusAndWaitsAtMostTwentySeconds) {
    EXPECT_FALSE(client_.sendClientStatus(report("D-1", kVKRClientStatusUnenroll), nullptr));
    ASSERT_EQ(server_->statusReports().size(), 1u);
    EXPECT_EQ(server_->statusReports()[0].report["clientStatus"], Value("Unenroll"));

    server_->fault(Route::ClientStatus, Fault::stall());
    auto call = std::async(std::launch::async, [this] {
        client_.sendUnenrollClientStatus(report("D-1", kVKRClientStatusUnenroll));
    });
    ASSERT_TRUE(server_->waitForArrivals(2));
    platform::Clock::advance(platform::seconds(20));
    call.get();
    client_.cancelConnection();
}

TEST_F(StatusTest, ResultsAreTrueOnlyForASuccessfulReply) {
    VKRResults results;
    results.deviceId = "D-1";
    results.test = Value(3734);
    results.results = Value::dictionary({{"appCrash", Value::dictionary()}});
    std::optional<platform::Error> error;
    EXPECT_TRUE(client_.sendResultsObject(results, &error));
    EXPECT_EQ(server_->results().at(0), results.dictionary());
    EXPECT_TRUE(env_.log().contains("[Results] < NoError"));
    server_->answer(Route::Results, envelopeReply(kServiceFatalError));
    EXPECT_FALSE(client_.sendResultsObject(results, &error));
    EXPECT_FALSE(error);
    server_->refuse();
    EXPECT_FALSE(client_.sendResultsObject(results, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(env_.log().contains("[Results] <ERROR> "));
}

TEST_F(StatusTest, CancellingOneDeviceLeavesTheOthers) {
    server_->faultAlways(Route::Results, Fault::stall());
    auto outcome = [this](const char *device) {
        return std::async(std::launch::async, [this, device] {
            VKRResults results;
            results.deviceId = device;
            std::optional<platform::Error> error;
            client_.sendResultsObject(results, &error);
            return error ? error->code() : 0;
        });
    };
    auto first = outcome("D-1");
    auto second = outcome("D-2");
    ASSERT_TRUE(server_->waitForArrivals(2));
    client_.cancelTasksForDeviceID("D-1");
    EXPECT_EQ(first.get(), platform::net::URLErrorCancelled);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    client_.cancelConnection();
    EXPECT_EQ(second.get(), platform::net::URLErrorCancelled);
}

} // namespace
} // namespace diagnostics_test
