// The detail pages, the chart slices, paging, achievements, paired labels and the loading view.
#include "fixture.h"

#include <AXHosts/inspector.h>

#include <Panelry/accessibility.h>

namespace fitness_tests {
namespace {

// Each point stands for 900 seconds and there are at most eight slices. The points per slice are
// rounded up: 100 points over 8 slices give 13 each, which is 11700 seconds, and the last slice
// holds the remaining 100 - 7 * 13 = 9. With 5 points each one is its own slice.
TEST_F(FitnessTest, ChartsSliceTheirPointsSoEveryPointIsInOneSlice) {
    struct Case {
        size_t points;
        uint64_t slices;
        double secondsPerSlice;
        const char *last;
    };
    // A point of 1 minute each: a slice's quantity is its count of points.
    const Case cases[] = {{96, 8, 10800, "12 minutes"},
                          {100, 8, 11700, "9 minutes"},
                          {5, 5, 900, "1 minutes"},
                          {0, 0, 0, nullptr}};
    Value chart = builder_->view("minutes", "ActivityBriskMinutesChart", axrt::Rect::make(0, 0, 320, 100));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.points);
        // One chart is reused for all the cases, so the answers must follow the current points and
        // not an earlier count.
        chart.objectPointer()->setIvar("_dataPoints",
                                       fixture_->dataPoints(std::vector<double>(c.points, 1.0)));
        // Expected to be true even for the chart without points, which then reports zero slices.
        EXPECT_TRUE(axrt::send(chart, "_accessibilityShouldUseSlices").boolValue());
        EXPECT_EQ(axrt::send(chart, "_accessibilityNumberOfSlices").unsignedValue(), c.slices);
        EXPECT_EQ(axrt::send(chart, "_accessibilityTimeIntervalPerSlice").doubleValue(), c.secondsPerSlice);
        // The empty case has no last slice to ask for, and subtracting 1 from its unsigned count
        // of 0 would wrap round.
        if (c.last) {
            EXPECT_EQ(axrt::send(chart, "_accessibilityQuantityForSliceAtIndex:", c.slices - 1).stringOr(),
                      c.last);
        }
    }
    Value calories = builder_->view("calories", "ActivityCalorieChart", axrt::Rect::make(0, 0, 320, 100));
    // Three points give three slices of one point each, so the slice index is also the point's
    // index. The quantities are rounded to whole calories: 0.4 becomes 0 and takes the "none yet"
    // wording, 250.6 becomes 251.
    calories.objectPointer()->setIvar("_dataPoints", fixture_->dataPoints({0.4, 0, 250.6}));
    EXPECT_EQ(axrt::send(calories, "_accessibilityQuantityForSliceAtIndex:", 0).stringOr(),
              "0 calories, none yet");
    EXPECT_EQ(axrt::send(calories, "_accessibilityQuantityForSliceAtIndex:", 2).stringOr(), "251 calories");
}

TEST_F(FitnessTest, MoveAndExercisePagesLabelTheirValues) {
    Value move = builder_->view("move", "MoveDetailView", axrt::Rect::make(0, 0, 320, 400));
    Value value = builder_->label("moveValue", "", axrt::Rect::make(0, 0, 100, 40), "move");
    // The page finds its label through this variable, and the text is then read from the label,
    // not from the page.
    move.objectPointer()->setIvar("_value", value);
    axrt::send(move, "setActiveCalories:goalCalories:percent:", 0, 400, 0.0);
    EXPECT_EQ(label(value), "0 of 400 calories, none yet");
    // A value above the goal is read as it is, with a thousands separator, and the "none yet" of
    // the earlier call is gone.
    axrt::send(move, "setActiveCalories:goalCalories:percent:", 1250, 400, 3.1);
    EXPECT_EQ(label(value), "1,250 of 400 calories");
    Value exercise = builder_->view("exercise", "ExerciseDetailView", axrt::Rect::make(0, 0, 320, 400));
    Value minutes = builder_->label("exerciseValue", "", axrt::Rect::make(0, 0, 100, 40), "exercise");
    exercise.objectPointer()->setIvar("_value", minutes);
    axrt::send(exercise, "setBriskMinutes:goal:percent:", 12, 30, 0.4);
    EXPECT_EQ(label(minutes), "12 of 30 minutes");
}

TEST_F(FitnessTest, PagingMovesTheDetailScrollViewAndPostsLayoutChanged) {
    Value detail = builder_->view("detail", "DetailView", axrt::Rect::make(0, 0, 320, 400));
    // The scroll view is 320 wide, which is the distance one page is expected to move it.
    Value scroll =
        builder_->view("detailScroll", axrt::kit::kScrollView, axrt::Rect::make(0, 0, 320, 300), "detail");
    detail.objectPointer()->setIvar("_scrollview", scroll);
    Value pages =
        builder_->view("pages", axrt::kit::kPageControl, axrt::Rect::make(0, 300, 320, 30), "detail");
    // Set before the increment so that there is a next page to go to.
    axrt::send(pages, "setNumberOfPages:", 3);
    axrt::send(pages, "accessibilityIncrement");
    EXPECT_EQ(axrt::send(scroll, "contentOffset").point(), (axrt::Point{320, 0}));
    // The posts are counted from the start of the test, so the second increment below raises the
    // count to 2.
    EXPECT_EQ(Panelry::accessibilityPosts().size(), 1u);
    Value alone = builder_->view("alone", axrt::kit::kPageControl, axrt::Rect::make(0, 0, 320, 30));
    axrt::send(alone, "accessibilityIncrement");
    EXPECT_EQ(Panelry::accessibilityPosts().size(), 2u); // no DetailView: no paging, still the post
}

TEST_F(FitnessTest, AchievementsPairedLabelsAndTheLoadingView) {
    Value achievement = builder_->make("achievement", "VTNAchievement");
    achievement.objectPointer()->setIvar("_localizedTitle", Value("Perfect Week"));
    Value cell = builder_->view("cell", "_AchievementsViewCell", axrt::Rect::make(0, 0, 100, 100));
    cell.objectPointer()->setIvar("_achievement", achievement);
    EXPECT_EQ(label(cell), "Perfect Week");
    EXPECT_EQ(value(cell), "Not completed");
    // Nothing but the date is changed here, so its presence is what turns the value to
    // "Completed".
    achievement.objectPointer()->setIvar("_completedDate", Value(day(2024, 3, 4)));
    EXPECT_EQ(value(cell), "Completed");
    // An object of another class gives an empty label and the same value as an unfinished
    // achievement, even though the one before it was completed.
    cell.objectPointer()->setIvar("_achievement", builder_->make("notAnAchievement", "QOBObject"));
    EXPECT_EQ(label(cell), "");
    EXPECT_EQ(value(cell), "Not completed");

    Value loading = builder_->view("loading", "LoadingView", axrt::Rect::make(0, 0, 320, 480));
    EXPECT_TRUE(axrt::send(loading, "accessibilityViewIsModal").boolValue());
    Value paired = builder_->view("paired", "_PairedLabels", axrt::Rect::make(0, 0, 200, 20));
    paired.objectPointer()->setIvar("_keyLabel",
                                    builder_->label("key", "Steps", axrt::Rect::make(0, 0, 1, 1), "paired"));
    paired.objectPointer()->setIvar("_valueLabel",
                                    builder_->label("val", "8,000", axrt::Rect::make(0, 0, 1, 1), "paired"));
    // The key comes first and the value second, joined by a comma, so the pair is read as one
    // element.
    EXPECT_EQ(label(paired), "Steps, 8,000");
}

// Drops one declared member at a time from the host and reloads, so each failure can be traced to
// the member named in the trace.
TEST_F(FitnessTest, EachDroppedMemberFailsNamingItAndTheHostStillAnswers) {
    const std::vector<std::string> members = skeleton_->memberDeclarations();
    // A lower bound on the list, without which an empty one would let the loop pass with nothing
    // tested.
    ASSERT_GE(members.size(), 30u);
    for (const std::string &member : members) {
        SCOPED_TRACE(member);
        reloadDropping(member);
        // The kit itself answers these three methods, so dropping the host's own declaration
        // leaves the checks passing. For other members the report must fail and name the one
        // dropped.
        if (member.find("layoutSubviews") != std::string::npos ||
            member.find("viewDidLoad") != std::string::npos || member.find("loadView") != std::string::npos) {
            EXPECT_TRUE(report().checksPassed) << report().text(); // the kit's own answers
        } else {
            expectFailureNaming(member);
        }
        // Run for every member, whether the checks passed or not: building the month chain and
        // dumping the window must not throw while the member is absent.
        EXPECT_NO_THROW(fixture_->monthChain({day(2024, 3, 4)}));
        EXPECT_NO_THROW(axhosts::Inspector::dump(builder_->object("window")));
    }
}

} // namespace
} // namespace fitness_tests
