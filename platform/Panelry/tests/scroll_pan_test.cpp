// A scroll view's own pan: the content follows the fingers inside its size, a lift settles on a
// page with paging on, the touch count limits decide which swipes turn, and a one-finger pan of
// a view around it still wins over a two-finger-only scroll pan.
#include "panelry_fixture.h"

#include <Panelry/scroll_swipe.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

class PageRecorder : public ScrollViewDelegate {
public:
    std::vector<std::string> events;
    void scrollViewDidEndDragging(ScrollView &, bool decelerate) override {
        events.push_back(decelerate ? "end dragging, decelerates" : "end dragging");
    }
    void scrollViewDidEndDecelerating(ScrollView &view) override {
        events.push_back("settled at " + std::to_string(static_cast<int>(view.contentOffset().x)));
    }
};

class ScrollPanTest : public PanelryTest {
protected:
    std::shared_ptr<ScrollView> scroll_ = std::make_shared<ScrollView>(Rect::make(0, 0, 300, 400));
    std::shared_ptr<PageRecorder> recorder_ = std::make_shared<PageRecorder>();
    void SetUp() override {
        PanelryTest::SetUp();
        auto root = std::make_shared<ViewController>();
        scroll_->setContentSize({900, 400});
        scroll_->setPagingEnabled(true);
        scroll_->setDelegate(recorder_);
        // The pan is made on first ask; until then touches leave the content where it is.
        ASSERT_TRUE(scroll_->panGestureRecognizer());
        root->view()->addSubview(scroll_);
        show(root);
    }
};

TEST_F(ScrollPanTest, TheContentFollowsTheFingersAndSettlesOnTheNearestPage) {
    EXPECT_EQ(scroll_->gestureRecognizers().size(), 1u);
    EXPECT_EQ(scroll_->panGestureRecognizer(), scroll_->panGestureRecognizer());
    driver.touch(TouchPhase::Began, {{250, 200}});
    driver.touch(TouchPhase::Moved, {{200, 200}});
    driver.touch(TouchPhase::Moved, {{150, 200}});
    // The content follows from where the touch began, once the pan began.
    EXPECT_EQ(scroll_->contentOffset().x, 100);
    driver.touch(TouchPhase::Ended, {{150, 200}});
    EXPECT_EQ(scroll_->contentOffset().x, 0);
    driver.drag({{280, 200}}, {-200, 0});
    EXPECT_EQ(scroll_->contentOffset().x, 300);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"end dragging, decelerates", "settled at 0",
                                                           "end dragging, decelerates", "settled at 300"}));
}

TEST_F(ScrollPanTest, OffsetsStayInsideTheContent) {
    driver.drag({{20, 200}}, {250, 0});
    EXPECT_EQ(scroll_->contentOffset(), Point(0, 0));
    EXPECT_EQ(swipeToPage(driver, *scroll_, 2, 1), 2);
    driver.drag({{280, 200}}, {-250, 80});
    EXPECT_EQ(scroll_->contentOffset(), Point(600, 0));
}

TEST_F(ScrollPanTest, AMinimumOfTwoTouchesLeavesOneFingerToTheViewAround) {
    scroll_->panGestureRecognizer()->setMinimumNumberOfTouches(2);
    int outerPans = 0;
    auto outer = std::make_shared<PanGestureRecognizer>(
        [&](GestureRecognizer &r) { outerPans += r.state() == GestureState::Began; });
    outer->setMaximumNumberOfTouches(1);
    scroll_->superview()->addGestureRecognizer(outer);
    EXPECT_EQ(swipeToPage(driver, *scroll_, 1, 1), 0);
    EXPECT_EQ(outerPans, 1);
    EXPECT_EQ(swipeToPage(driver, *scroll_, 2, 2), 2);
    EXPECT_EQ(swipeToPage(driver, *scroll_, 0, 2), 0);
    EXPECT_EQ(outerPans, 1);
    scroll_->setScrollEnabled(false);
    EXPECT_EQ(swipeToPage(driver, *scroll_, 1, 2), 0);
}

} // namespace
