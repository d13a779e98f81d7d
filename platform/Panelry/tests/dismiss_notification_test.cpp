// The dismissal notice: posted once per ended dismissal, after its completion, naming the presenter.
#include "panelry_fixture.h"

#include <foundation/notification_center.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DismissNotificationTest : public panelry_test::PanelryTest {};

TEST_F(DismissNotificationTest, PostedAfterTheCompletionWithThePresenter) {
    auto presenter = std::make_shared<Panelry::ViewController>();
    show(presenter);
    std::vector<std::string> order;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kViewControllerDidDismissNotification, nullptr, [&](const platform::Notification &n) {
            order.push_back(n.object == presenter.get() ? "posted by presenter" : "posted by another");
            // By now the dismissal is over: presenting again is allowed.
            EXPECT_FALSE(presenter->presentedViewController());
        });
    auto sheet = std::make_shared<Panelry::ViewController>();
    presenter->presentViewController(sheet, true);
    driver.pump();
    EXPECT_TRUE(order.empty());

    Panelry::Transitions::setHold(true);
    sheet->dismissViewControllerAnimated(true, [&] { order.push_back("completion"); });
    driver.pump();
    EXPECT_TRUE(order.empty());
    Panelry::Transitions::setHold(false);
    driver.pump();
    EXPECT_EQ(order, (std::vector<std::string>{"completion", "posted by presenter"}));

    // Nothing presented: nothing ended, nothing posted.
    presenter->dismissViewControllerAnimated(true);
    driver.pump();
    EXPECT_EQ(order.size(), 2u);
}

} // namespace
