// The service as a process of its own, started by the launcher for tolvance-check on the shared
// virtual clock: the first call starts it, an unentitled caller is refused before any request, 20
// concurrent callers each get their own exchange's session, a caller killed mid-call leaves it
// answering, and it ends after 60 s without callers or when the launcher asks.
#include "process_fixture.h"

#include <testing/http/server.h>

#include <set>

namespace tolvance_test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(ProcessTest, TheFirstCheckStartsTheServiceWhichAnswersWithItsOwnVersion) {
    EXPECT_EQ(servicePid(), 0) << "nothing runs before the first call";
    addWristDevice("wrist-paired", Value(kWrist), true);
    addWristDevice("wrist-unpaired", Value(kOldWrist), false);
    EXPECT_EQ(check(), std::make_pair(Lines{"reply: session-1"}, 0));
    EXPECT_NE(launcher_.log().find("started com.corvane.Tolvance as pid"), std::string::npos);
    setPreference(kVKRCurrentSessionIDKey, Value("session-1"));
    EXPECT_EQ(check(), std::make_pair(Lines{std::string("reply: ") + kVKRInCurrentSession}, 0));

    const auto rows = server_->sessionCalls().at(0).rows;
    ASSERT_EQ(rows.size(), 3u);
    const Value info = readHostPlist(bundle() + "/Info.plist");
    for (const auto &row : rows)
        EXPECT_EQ(row.row["appVersion"], info["CFBundleShortVersionString"]);
    EXPECT_EQ(rows[0].serial, kPhone);

    server_->stop();
    EXPECT_EQ(check(), std::make_pair(Lines{"reply: (none)"}, 0));
    EXPECT_NE(serviceLog().find("Could not start session: "), std::string::npos);
}

TEST_F(ProcessTest, AnUnentitledCallerIsRefusedAndNothingReachesTheServer) {
    for (const auto &entitlement : {std::optional<Value>(), std::optional<Value>(Value("true"))}) {
        entitleCheck(entitlement);
        auto [lines, status] = check();
        EXPECT_EQ(status, 69);
        EXPECT_TRUE(lines.empty());
    }
    EXPECT_EQ(server_->requestCount(), 0u);
    EXPECT_NE(serviceLog().find("Refused a connection from pid "), std::string::npos);
    entitleCheck(Value(true));
    EXPECT_EQ(check(), std::make_pair(Lines{"reply: session-1"}, 0));
}

TEST_F(ProcessTest, TwentyConcurrentCallersEachPrintTheirOwnExchangesSession) {
    server_->setSessionPerCall(true);
    std::vector<std::unique_ptr<ChildProcess>> checks;
    for (int i = 0; i < 20; ++i)
        checks.push_back(startCheck());
    std::multiset<std::string> printed, recorded;
    for (auto &running : checks) {
        auto [lines, status] = running->finish();
        EXPECT_EQ(status, 0);
        ASSERT_EQ(lines.size(), 1u);
        printed.insert(lines[0]);
    }
    for (const auto &call : server_->sessionCalls())
        recorded.insert("reply: " + call.sessionId.value_or("?"));
    EXPECT_EQ(printed, recorded);
    EXPECT_EQ(std::set<std::string>(printed.begin(), printed.end()).size(), 20u);
}

TEST_F(ProcessTest, ACallerKilledMidCallLeavesTheServiceAnsweringTheNext) {
    auto held = std::make_shared<testing_http::Release>();
    server_->fault(Route::Session, testing_http::Fault::delayed(held));
    auto killed = startCheck();
    ASSERT_TRUE(held->waitForArrivals(1));
    const pid_t service = servicePid();
    ASSERT_NE(service, 0);
    EXPECT_EQ(killed->finish(SIGKILL).second, -1);
    held->release();
    ASSERT_TRUE(server_->waitForRequests(1));

    EXPECT_EQ(check(), std::make_pair(Lines{"reply: session-1"}, 0));
    EXPECT_EQ(servicePid(), service) << "the same process answered";
}

TEST_F(ProcessTest, TheServiceExitsAfterSixtySecondsWithoutCallers) {
    ASSERT_EQ(check().second, 0);
    const pid_t service = servicePid();
    ASSERT_NE(service, 0);
    const std::string ended = "(pid " + std::to_string(service) + ")";
    auto hasEnded = [&] { return launcher_.log().find(ended) != std::string::npos; };
    platform::Clock::advance(platform::seconds(59));
    EXPECT_FALSE(eventually(hasEnded, 2'000)) << "still running at 59 s";
    // The idle count starts once the service saw its last caller go, which may be a little later
    // than the call's end: move on a second at a time until it ends.
    int seconds = 59;
    while (seconds < 180 && !hasEnded()) {
        platform::Clock::advance(platform::seconds(1));
        ++seconds;
        eventually(hasEnded, 20'000);
    }
    EXPECT_EQ(endOf(service), "exited with status 0");
    EXPECT_GE(seconds, 60);
}

TEST_F(ProcessTest, TheLaunchersTerminationRequestEndsTheServiceWithStatusZero) {
    ASSERT_EQ(check().second, 0);
    const pid_t service = servicePid();
    ASSERT_NE(service, 0);
    launcher_.stop();
    EXPECT_NE(launcher_.log().find(std::string(Tolvance::kTolvanceServiceName) + " (pid " +
                                   std::to_string(service) + ") exited with status 0"),
              std::string::npos)
        << launcher_.log();
}

} // namespace
} // namespace tolvance_test
