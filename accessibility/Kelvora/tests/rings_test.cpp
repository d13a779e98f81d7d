// The ring percentages description, the arcs, the three-ring view and the units flag.
#include "fixture.h"

#include <axrt/associated.h>

namespace kelvora_tests {
namespace {

// Checks ring descriptions from the bare function up to the views that use it: first the exported
// function and its selector, then a single arc, then a view holding three arcs and an image. The
// ring tests set the host's instance variables directly and then ask for labels, so the bundle has
// to read the current state. The last test covers the units flag, whose answer is kept between
// calls.
TEST_F(KelvoraTest, PercentagesAreDescribedCappedOrNot) {
    struct Case {
        double calories, brisk, active;
        bool capped;
        const char *expected;
    };
    // Capping changes the wording, not the numbers: with it a value of 1 reads as a completed
    // goal, and three of them collapse into one sentence, yet 1.2 still reads 120%. Without it 1
    // reads 100%. A negative value reads 0% either way the flag is tested here, as -0.2 shows.
    const Case cases[] = {
        {1, 1, 1, true, "All goals completed"},
        {1, 0.5, 1.2, true, "Move, goal completed, Exercise, 50%, Stand, 120%"},
        {-0.2, 1, 0, false, "Move, 0%, Exercise, 100%, Stand, 0%"},
        {1, 1, 1, false, "Move, 100%, Exercise, 100%, Stand, 100%"},
    };
    Value anyObject = builder_->make("any", "QOBObject");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(accessibilityDescriptionForPercentages(c.calories, c.brisk, c.active, c.capped).stringOr(),
                  c.expected);
        // Every object answers the same, by selector.
        EXPECT_EQ(axrt::send(anyObject,
                             "accessibilityDescriptionForPercentages:briskMinutesPercentage:"
                             "activeHoursPercentage:arePercentagesCapped:",
                             c.calories, c.brisk, c.active, c.capped)
                      .stringOr(),
                  c.expected);
    }
}

TEST_F(KelvoraTest, AnArcSaysItsPercentageOrThatItsGoalIsMet) {
    Value arc = builder_->view("arc", "KSQArcView", axrt::Rect::make(0, 0, 50, 50));
    EXPECT_TRUE(axrt::send(arc, "isAccessibilityElement").boolValue());
    arc.objectPointer()->setIvar("_percentageFull", Value(1.0f));
    EXPECT_EQ(label(arc), "goal completed");
    // 0.999 rounds to 100% but has not reached 1, so the arc must give the number and not claim
    // the goal.
    arc.objectPointer()->setIvar("_percentageFull", Value(0.999f));
    EXPECT_EQ(label(arc), "100%");
    arc.objectPointer()->setIvar("_percentageFull", Value(0.25f));
    EXPECT_EQ(label(arc), "25%");
}

// Adds a view assembled from three arcs and an image, since the view's label and the image's label
// are tested against each other.
class ThreeRingTest : public KelvoraTest {
protected:
    Value rings(float calories, float brisk, float active) {
        Value view = builder_->view("rings", "KSQThreeRingView", axrt::Rect::make(0, 0, 90, 90));
        // The order follows the spoken one: Move comes from the calorie arc, Exercise from the
        // brisk arc and Stand from the sedentary arc.
        const std::pair<const char *, float> arcs[] = {
            {"_calorieArcView", calories}, {"_briskArcView", brisk}, {"_sedentaryArcView", active}};
        for (const auto &[ivar, full] : arcs) {
            Value arc = builder_->view(std::string("rings") + ivar, "KSQArcView",
                                       axrt::Rect::make(0, 0, 90, 90), "rings");
            arc.objectPointer()->setIvar("_percentageFull", Value(full));
            view.objectPointer()->setIvar(ivar, arc);
        }
        Value image =
            axrt::send(Value(axrt::AXSafeClassFromString("PNLImage")), "imageWithSize:", axrt::Size{90, 90});
        // The view's image message is what hands out the labelled image, so there has to be one to
        // return.
        view.objectPointer()->setIvar("_image", image);
        return view;
    }
    static std::string imageLabel(const Value &view) { return label(axrt::send(view, "image")); }
};

TEST_F(ThreeRingTest, RingsAtTheThresholdHaveNoLabelButTheirImageIsLabelled) {
    // At 0.001 a ring still counts as empty for the view, which then has no label, while the image
    // always describes its three values.
    Value view = rings(0.001f, 0.0f, 0.001f);
    EXPECT_TRUE(axrt::send(view, "accessibilityLabel").isNil());
    EXPECT_EQ(imageLabel(view), "Move, 0%, Exercise, 0%, Stand, 0%");
    Value filled = rings(1.0f, 0.5f, 0.0f);
    EXPECT_EQ(label(filled), "Move, goal completed, Exercise, 50%, Stand, 0%");
    EXPECT_EQ(label(rings(1.0f, 1.0f, 1.0f)), "All goals completed");
}

TEST_F(ThreeRingTest, AFadedViewHasNoRingDataUntilItIsUnfaded) {
    Value view = rings(0.5f, 0.5f, 0.5f);
    axrt::send(view, "setFaded:", true);
    // The bundle keeps its own faded mark beside the host's variable, and both are checked.
    EXPECT_TRUE(axrt::send(view, "_axFaded").boolValue());
    EXPECT_EQ(label(view), "No ring data");
    EXPECT_EQ(imageLabel(view), "No ring data");
    EXPECT_TRUE(view.objectPointer()->ivar("_faded").boolValue()); // the host's own setter ran
    // The arcs kept their values while faded, so the percentages return without being set again.
    axrt::send(view, "setFaded:", false);
    EXPECT_EQ(label(view), "Move, 50%, Exercise, 50%, Stand, 50%");
}

TEST_F(KelvoraTest, ImperialUnitsFollowTheLocaleOfTheFirstQuestion) {
    EXPECT_TRUE(accessibilityUseImperialUnits());
    ::setenv("DEVICE_LOCALE", "de_DE", 1);
    EXPECT_TRUE(accessibilityUseImperialUnits()); // asked once per process
    // Resetting drops the kept answer, so the next question reads the changed locale, which is
    // metric.
    axrt::testkit::reset();
    EXPECT_FALSE(accessibilityUseImperialUnits());
}

} // namespace
} // namespace kelvora_tests
