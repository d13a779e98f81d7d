// Alerts across processes: put up by this process, answered and cancelled by devicectl, and a wait
// that ends when gantreyd is killed under it.
#include "process_fixture.h"

#include <Gantrey/user_notification.h>

#include <signal.h>
#include <thread>

using namespace Gantrey;
using platform::Value;

namespace gantreyd_tests {

namespace {

std::shared_ptr<GNTUserNotification> putUp(const char *header) {
    int32_t error = -1;
    auto alert =
        GNTUserNotification::create(platform::Duration::zero(), 0,
                                    Value::dictionary({{kGNTUserNotificationAlertHeaderKey, header},
                                                       {kGNTUserNotificationDefaultButtonTitleKey, "OK"},
                                                       {kGNTUserNotificationAlternateButtonTitleKey, "No"}}),
                                    &error);
    EXPECT_EQ(error, 0);
    return alert;
}

TEST_F(GantreydProcessTest, AlertsAreAnsweredAndCancelledFromAnotherProcess) {
    auto answered = putUp("H");
    ASSERT_TRUE(answered);
    std::string listed;
    ASSERT_EQ(devicectl({"alerts"}, &listed), 0);
    EXPECT_EQ(listed, "alert " + std::to_string(answered->identifier()) + " pid " +
                          std::to_string(::getpid()) + " header \"H\" default \"OK\" alternate \"No\"\n");

    uint64_t response = 99;
    std::thread waiter(
        [&] { EXPECT_EQ(answered->receiveResponse(platform::Duration::zero(), &response), 0); });
    ASSERT_EQ(devicectl({"answer", std::to_string(answered->identifier()), "alternate", "--text", "typed"}),
              0);
    waiter.join();
    EXPECT_EQ(response, kGNTUserNotificationAlternateResponse);
    EXPECT_EQ(answered->responseValue(0), "typed");

    auto cancelled = putUp("Second");
    ASSERT_TRUE(cancelled);
    std::thread second(
        [&] { EXPECT_EQ(cancelled->receiveResponse(platform::Duration::zero(), &response), 0); });
    ASSERT_EQ(devicectl({"answer", std::to_string(cancelled->identifier()), "cancel"}), 0);
    second.join();
    EXPECT_EQ(response, kGNTUserNotificationCancelResponse);

    // Nothing is left up, and what is gone cannot be answered.
    ASSERT_EQ(devicectl({"alerts"}, &listed), 0);
    EXPECT_EQ(listed, "");
    EXPECT_EQ(devicectl({"answer", std::to_string(cancelled->identifier()), "default"}), 1);
}

TEST_F(GantreydProcessTest, AWaitEndsInAFailureWhenGantreydIsKilledUnderIt) {
    auto alert = putUp("H");
    ASSERT_TRUE(alert);
    const pid_t daemon = launched("gantreyd");
    ASSERT_GT(daemon, 0) << launcher_.log();

    int32_t waited = -1;
    std::thread waiter([&] { waited = alert->receiveResponse(platform::Duration::zero(), nullptr); });
    // The wait is with gantreyd before it dies: devicectl sees the alert up.
    ASSERT_TRUE(eventually([&] {
        std::string listed;
        return devicectl({"alerts"}, &listed) == 0 && !listed.empty();
    }));
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    waiter.join();
    EXPECT_EQ(waited, ESRCH);

    // The next alert brings gantreyd back, with nothing of the old one.
    auto again = putUp("Again");
    ASSERT_TRUE(again);
    EXPECT_NE(launched("gantreyd"), daemon);
    std::string listed;
    ASSERT_EQ(devicectl({"alerts"}, &listed), 0);
    EXPECT_NE(listed.find("header \"Again\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("header \"H\""), std::string::npos) << listed;
}

} // namespace

} // namespace gantreyd_tests
