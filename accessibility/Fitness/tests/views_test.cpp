// The month week's element order, the fade-all image, the detail inset and the achievement badge.
#include "fixture.h"

namespace fitness_tests {
namespace {

// Drives the Fitness bundle from outside, by messages to objects that the host's builder makes
// under names. Each test plants those objects in the instance variables the bundle reads, sends
// the message that sets its code to work, and then checks labels, values, element lists or
// associated values. The frames are inputs as much as the texts are, since element order and
// insets are worked out from them. Variables have to be planted before the message goes out.
TEST_F(FitnessTest, AMonthWeekOrdersItsTitleGoalLayersAndDaysByGeometry) {
    fixture_->monthChain({day(2024, 3, 4), day(2024, 3, 5)});
    Value week = builder_->object("week");
    Value title = builder_->label("title", "March", axrt::Rect::make(200, 0, 100, 20), "week");
    Value goal = axrt::send(Value(axrt::AXSafeClassFromString(axrt::kit::kTextLayer)), "new");
    axrt::send(goal, "setFrame:", axrt::Rect::make(0, 0, 100, 20));
    axrt::send(goal, "setAccessibilityLabel:", "Goal met 3 days");
    // Has neither frame nor label, so it must stay out of the list: the count of 4 below is the
    // goal layer, the title and the two days.
    Value silent = axrt::send(Value(axrt::AXSafeClassFromString(axrt::kit::kTextLayer)), "new");
    week.objectPointer()->setIvar("_monthTitle", title);
    week.objectPointer()->setIvar("_weeklyGoalLayer", goal);
    week.objectPointer()->setIvar("_weekPercentImprovementLayer", silent);
    Value elements = axrt::send(week, "accessibilityElements");
    ASSERT_EQ(axrt::send(elements, "count").intValue(), 4);
    // Goal and title share y = 0, so x decides: the goal at 0 comes before the title at 200,
    // although the title was built and planted first.
    EXPECT_TRUE(axrt::send(elements, "objectAtIndex:", 0).equals(goal));
    EXPECT_TRUE(axrt::send(elements, "objectAtIndex:", 1).equals(title));
    EXPECT_TRUE(axrt::send(elements, "objectAtIndex:", 2).equals(builder_->object("day0")));
    EXPECT_FALSE(axrt::send(silent, "isAccessibilityElement").boolValue());
    // The days must name the week as their container, as the week is what lists them.
    EXPECT_TRUE(axrt::send(builder_->object("day1"), "accessibilityContainer").equals(week));
}

TEST_F(FitnessTest, AFadedCellImageSaysNoDataAndACellSpeaksItsRingImage) {
    axrt::Class *cls = axrt::AXSafeClassFromString("FitDayCellLayer");
    const char *maker =
        "activityCellImageWithDiameter:thickness:calories:briskMinutes:hourlyBreak:fadeInnerRings:fadeAll:";
    Value image = axrt::send(Value(axrt::AXSafeClassFromString(axrt::kit::kImage)),
                             "imageWithSize:", axrt::Size{40, 40});
    axrt::send(image, "setAccessibilityLabel:", "Move, 50%");
    Value cell = axrt::send(Value(cls), "new");
    Value ring = axrt::send(Value(axrt::AXSafeClassFromString(axrt::kit::kLayer)), "new");
    // The cell's value is found in steps: cell, ring layer, the layer's contents, and last the
    // label of that image.
    axrt::send(ring, "setContents:", image);
    cell.objectPointer()->setIvar("_ringLayer", ring);
    EXPECT_EQ(value(cell), "Move, 50%");
    // A string where a layer is expected must give an empty value instead of a failure.
    cell.objectPointer()->setIvar("_ringLayer", Value("not a layer"));
    EXPECT_EQ(value(cell), "");
    // The last two arguments are fadeInnerRings and fadeAll. Only fadeAll brings the "No data"
    // label; fading the inner rings alone, as in the next check, leaves the image without one.
    EXPECT_EQ(label(axrt::send(Value(cls), maker, 40.0f, 4.0f, 0.5f, 0.5f, 0.5f, false, true)), "No data");
    EXPECT_EQ(label(axrt::send(Value(cls), maker, 40.0f, 4.0f, 0.5f, 0.5f, 0.5f, true, false)), "");
}

TEST_F(FitnessTest, TheDetailInsetFollowsTheValueLabelOnlyWhenItReachesIntoTheScrollView) {
    Value detail = builder_->view("detail", "DetailView", axrt::Rect::make(0, 0, 320, 400));
    Value valueLabel = builder_->label("value", "320 cal", axrt::Rect::make(0, 0, 320, 80), "detail");
    Value scroll =
        builder_->view("scroll", axrt::kit::kScrollView, axrt::Rect::make(0, 50, 320, 300), "detail");
    detail.objectPointer()->setIvar("_value", valueLabel);
    detail.objectPointer()->setIvar("_scrollview", scroll);
    axrt::send(detail, "layoutSubviews");
    // The label ends at y = 80 and the scroll view starts at y = 50, so 80 - 50 = 30 points of it
    // are covered, and that is the top inset.
    EXPECT_EQ(axrt::associatedValue(scroll, "AXVisibleContentInset").insets(),
              (axrt::EdgeInsets{30, 0, 0, 0}));
    // Starts at y = 80, just where the label ends. A new view is used because the first one
    // already carries an inset, which would hide whether the second layout wrote anything.
    Value apart =
        builder_->view("apart", axrt::kit::kScrollView, axrt::Rect::make(0, 80, 320, 300), "detail");
    detail.objectPointer()->setIvar("_scrollview", apart);
    axrt::send(detail, "layoutSubviews");
    EXPECT_TRUE(axrt::associatedValue(apart, "AXVisibleContentInset").isNil()); // d = 0 changes nothing
}

TEST_F(FitnessTest, TheBadgeIsVisibleOverridingInvisibilityAndTheDescriptionJoinsTheTexts) {
    Value achievement = builder_->make("achievement", "VTNAchievement");
    achievement.objectPointer()->setIvar("_localizedTitle", Value("Perfect Week"));
    achievement.objectPointer()->setIvar("_localizedDescription", Value("Close all rings every day"));
    Value view = builder_->view("achievementView", "_AchievementView", axrt::Rect::make(0, 0, 320, 400));
    Value badge =
        builder_->view("badge", axrt::kit::kImageView, axrt::Rect::make(0, 0, 100, 100), "achievementView");
    // Hidden on purpose, so that the visibility checks below can't be met by the view's ordinary
    // state.
    axrt::send(badge, "setHidden:", true);
    // Starts with an empty text, so the label expected at the end can only come from the
    // achievement's title and description.
    Value description =
        builder_->label("description", "", axrt::Rect::make(0, 100, 320, 40), "achievementView");
    view.objectPointer()->setIvar("_badgeView", badge);
    view.objectPointer()->setIvar("_descriptionLabel", description);
    Value controller = builder_->make("detailController", "AchievementsDetailViewController");
    controller.objectPointer()->setIvar("_achievementView", view);
    controller.objectPointer()->setIvar("_achievement", achievement);
    // Sent once view, badge, description and achievement are all in place; every check below reads
    // the state after this one message.
    axrt::send(controller, "setAchievement:", achievement);
    EXPECT_EQ(label(badge), "Perfect Week badge");
    EXPECT_TRUE(axrt::send(badge, "isAccessibilityElement").boolValue());
    EXPECT_TRUE(axrt::associatedValue(badge, "AXViewIsVisible").boolValue());
    EXPECT_TRUE(axrt::associatedValue(badge, "AXOverridesInvisibility").boolValue());
    EXPECT_EQ(label(description), "Perfect Week, Close all rings every day");
}

} // namespace
} // namespace fitness_tests
