// The history calendar: the store of day descriptions, the month cells that read it through the
// controller chain, the weekday header and the day views.
#include "fixture.h"

#include <AXHosts/inspector.h>

namespace fitness_tests {
namespace {

// The expected list is written out again here, so a category moved or lost in the glue shows up as
// a difference at its index.
TEST_F(FitnessTest, ThePassInstallsTheTwentyFourCategoriesInTheApplicationsOrder) {
    EXPECT_TRUE(report().checksPassed) << report().text();
    EXPECT_EQ(report().targetName, "AX Fitness");
    EXPECT_EQ(report().overrideProcessName, "AX Fitness");
    const std::vector<std::string> order = {"LoadingView",
                                            "MoveDetailView",
                                            "ExerciseDetailView",
                                            "AchievementsDetailViewController",
                                            "_AchievementsViewCell",
                                            "AchievementsViewController",
                                            "KelvoraButton",
                                            "ActivityBriskMinutesChart",
                                            "ActivityCalorieChart",
                                            "DetailView",
                                            "KelvoraPageControl",
                                            "StepsDistanceView",
                                            "ActivityDayView",
                                            "DayPagingViewController",
                                            "MonthViewController",
                                            "MonthDayCellLayer",
                                            "WeekView",
                                            "MonthWeekView",
                                            "MonthInfiniteScrollView",
                                            "_PairedLabels",
                                            "FitDayCellLayer",
                                            "PaletteWeekdayHeaderView",
                                            "PaletteScrollViewController",
                                            "ActivityTappableDay"};
    // Stops the test on a different count, because the loop below indexes the report by the length
    // of the expected list.
    ASSERT_EQ(report().installed.size(), order.size()) << report().text();
    // An installed entry reads like "KelvoraButtonAccessibility on UIButton". The 13 is the length
    // of "Accessibility", so the comparison covers the category name and leaves out the class it
    // went on.
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(report().installed[i].substr(0, order[i].size() + 13), order[i] + "Accessibility") << i;
    // These two categories sit on kit classes whose names differ from their own, so the whole
    // entry is checked. The positions 6 and 10 count from zero in the list above.
    EXPECT_EQ(report().installed[6], "KelvoraButtonAccessibility on UIButton");
    EXPECT_EQ(report().installed[10], "KelvoraPageControlAccessibility on UIPageControl");
}

class MonthTest : public FitnessTest {
protected:
    // The starting date stays 4 March 2024 whatever summaries are passed. The year-end test fills
    // a day of December 2021 this way and still finds it, so a description is stored under its
    // summary's own date.
    void fill(std::vector<Value> week) {
        axrt::send(builder_->object("paletteScroll"),
                   "_fillRingsInWeek:startingDate:", Value::arrayOf(std::move(week)), Value(day(2024, 3, 4)));
    }
    void build() {
        // The two dates become the cells day0 and day1, in that order.
        fixture_->monthChain({day(2024, 3, 4), day(2024, 3, 5)});
        axrt::send(builder_->object("week"), "accessibilityElements"); // the cells learn their container
    }
};

TEST_F(MonthTest, FilledWeeksGiveTheMonthCellsTheirValuesThroughTheChain) {
    // Has to come before the fill: the test after this one does the same without it and finds
    // nothing stored.
    loadKelvora();
    build();
    Value other = builder_->make("other", "QOBObject");
    // The foreign object stands between the two summaries on purpose. That day1 gets its value
    // shows that such an object is passed over and does not end the filling.
    fill({fixture_->summary(1, 1, 1, 2024, 3, 4), other, fixture_->summary(0.5, 0, 1, 2024, 3, 5)});
    // Three complete rings are read as one phrase, while a mixed day such as 0.5, 0 and 1 is
    // spelled out ring by ring.
    EXPECT_EQ(value(builder_->object("day0")), "All goals completed");
    EXPECT_EQ(value(builder_->object("day1")), "Move, 50%, Exercise, 0%, Stand, goal completed");
    EXPECT_EQ(label(builder_->object("day0")), "March 4");
    object("day1")->setIvar("_isToday", Value(true));
    EXPECT_EQ(label(builder_->object("day1")), "Today, March 5");

    // A start index of -1 changes nothing.
    object("paletteScroll")->setIvar("_findStartingIndexOfGroupForDate", Value(-1));
    fill({fixture_->summary(0, 0, 0, 2024, 3, 4)});
    // Had the zeros been stored, the earlier text would be gone, so its survival shows that the
    // fill did nothing.
    EXPECT_EQ(value(builder_->object("day0")), "All goals completed");

    // Each broken link of the chain reads "no.data".
    const std::pair<const char *, const char *> links[] = {{"palette", "_paletteScrollVC"},
                                                           {"month", "_paletteVC"}};
    for (const auto &[owner, ivar] : links) {
        // The right object is kept and put back after each round, so each link is tested with the
        // rest of the chain whole.
        Value kept = object(owner)->ivar(ivar);
        object(owner)->setIvar(ivar, builder_->make(std::string("wrong") + ivar, "QOBObject"));
        EXPECT_EQ(value(builder_->object("day0")), "No data") << ivar;
        object(owner)->setIvar(ivar, kept);
    }
    // The scroll view's delegate is the third link. It is broken last because it is not restored.
    axrt::send(builder_->object("scroll"), "setDelegate:", other);
    EXPECT_EQ(value(builder_->object("day0")), "No data");
}

// The cells and the chain are the same as above, so the missing descriptions can only come from
// Kelvora not being loaded.
TEST_F(MonthTest, WithoutKelvoraTheStoreHoldsNothingAndTheCellsSayNoData) {
    build();
    fill({fixture_->summary(1, 1, 1, 2024, 3, 4)});
    EXPECT_EQ(value(builder_->object("day0")), "No data");
}

TEST_F(MonthTest, KeysUseTheCalendarYearSoYearEndDaysStayApart) {
    loadKelvora();
    // With weeks that start on Sunday, 26 December 2021 lies in the week holding 1 January 2022,
    // so its week-based year is 2022. For 26 December 2022 it is 2022 as well. Keys made from that
    // year would be equal, and day1 would wrongly read the description stored for day0.
    fixture_->monthChain({day(2021, 12, 26), day(2022, 12, 26)});
    axrt::send(builder_->object("week"), "accessibilityElements");
    fill({fixture_->summary(1, 1, 1, 2021, 12, 26)});
    EXPECT_EQ(value(builder_->object("day0")), "All goals completed");
    EXPECT_EQ(value(builder_->object("day1")), "No data");
}

class WeekdayHeaderTest : public MonthTest {
protected:
    // A header under the palette's view, with seven labels, highlighting `highlighted`.
    Value header(platform::Date highlighted) { return fixture_->weekdayHeader(highlighted); }
    // Takes the label or the value helper as a function. Asking the header for its elements first
    // is what makes it fill the values, so the labels must be reached this way and not directly.
    std::vector<std::string> read(const Value &header, std::string (*what)(const Value &)) {
        Value labels = axrt::send(header, "accessibilityElements");
        std::vector<std::string> out;
        for (int64_t i = 0; i < axrt::send(labels, "count").intValue(); ++i)
            out.push_back(what(axrt::send(labels, "objectAtIndex:", i)));
        return out;
    }
};

TEST_F(WeekdayHeaderTest, EachLabelCarriesItsOwnDayFromTheGoalWeeksFirstDay) {
    loadKelvora();
    build();
    std::vector<Value> week;
    // Each day has its own share, from 0.3 on the 3rd to 1.0 on the 10th, so a value names the day
    // it came from. Both Sundays are stored, so taking the wrong one would show 30% and not a
    // completed goal.
    for (int d = 3; d <= 10; ++d) // Sunday 3 March to Sunday 10 March 2024
        week.push_back(fixture_->summary(d / 10.0, 0, 0, 2024, 3, d));
    fill(week);
    // Registered before the header is made, because the names are set during the header's
    // initialization and use the first weekday of that moment.
    builder_->runtime().registerFunction("VTNFirstDayOfWeekForWeeklyGoalCalculations",
                                         [](std::span<const Value>) { return Value(2); });
    Value monday = header(day(2024, 3, 10)); // a Sunday: from the Monday six days before
    std::vector<std::string> names = read(monday, &label);
    EXPECT_EQ(names.front(), "Monday");
    EXPECT_EQ(names.back(), "Sunday");
    std::vector<std::string> values = read(monday, &value);
    // The first label is Monday 4 March, stored as 0.4, and the last is Sunday 10 March, stored as
    // 1.0.
    EXPECT_EQ(values.front(), "Move, 40%, Exercise, 0%, Stand, 0%");
    EXPECT_EQ(values.back(), "Move, goal completed, Exercise, 0%, Stand, 0%");
}

TEST_F(WeekdayHeaderTest, ASundayFirstWeekFillsFromThatSunday) {
    loadKelvora();
    build();
    // Only Sunday and Monday are stored, which leaves the rest of the week without descriptions.
    fill({fixture_->summary(0.3, 0, 0, 2024, 3, 3), fixture_->summary(0.4, 0, 0, 2024, 3, 4)});
    Value sunday = header(day(2024, 3, 3)); // no goal-week function: 1, Sunday
    EXPECT_EQ(read(sunday, &label).front(), "Sunday");
    std::vector<std::string> values = read(sunday, &value);
    EXPECT_EQ(values[0], "Move, 30%, Exercise, 0%, Stand, 0%");
    EXPECT_EQ(values[1], "Move, 40%, Exercise, 0%, Stand, 0%");
    // Tuesday has no description, and here that is an empty value, not the "No data" that a month
    // cell says.
    EXPECT_EQ(values[2], "");
}

// The Sunday of this week has only 23 hours. Going back 48 hours from midnight on Tuesday 12 March
// would land at 23:00 on Saturday 9 March, and every label would be a day early. Stepping by
// calendar days lands on Sunday.
TEST_F(WeekdayHeaderTest, AWeekAcrossADaylightSavingChangeKeepsEachLabelOnItsDay) {
    ::setenv("TZ", "America/New_York", 1); // clocks go forward on Sunday 10 March 2024
    // The highlighted date is built in the zone just set, so that it is midnight on the device's
    // own calendar.
    platform::Calendar local({"en_US"}, *platform::TimeZone::named("America/New_York"));
    loadKelvora();
    build();
    std::vector<Value> week;
    // The shares run from 0.10 to 0.16, so the percentage equals the day of the month.
    for (int d = 10; d <= 16; ++d)
        week.push_back(fixture_->summary(d / 100.0, 0, 0, 2024, 3, d));
    fill(week);
    Value tuesday = header(local.dateFromComponents({2024, 3, 12, 0, 0, 0}));
    std::vector<std::string> values = read(tuesday, &value);
    // Guards the fixed indexes below, which need all seven labels.
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values[0], "Move, 10%, Exercise, 0%, Stand, 0%");
    EXPECT_EQ(values[6], "Move, 16%, Exercise, 0%, Stand, 0%");
}

TEST_F(FitnessTest, ATappableDayWidensItsFrameAndTheDayRingsAreUncapped) {
    Value tappable = builder_->view("tappable", "ActivityTappableDay", axrt::Rect::make(100, 200, 40, 40));
    // The frame grows by 10 on the left and right, so x goes from 100 to 90 and the width from 40
    // to 60. The top stays at 200 and the height grows by 70, all of it downwards.
    EXPECT_EQ(axrt::send(tappable, "accessibilityFrame").rect(), axrt::Rect::make(90, 200, 60, 110));
    Value dayView = builder_->view("dayView", "ActivityDayView", axrt::Rect::make(0, 0, 320, 320));
    Value rings = builder_->make("ringsVC", "KSQRingsViewController");
    dayView.objectPointer()->setIvar("_ringsVC", rings);
    dayView.objectPointer()->setIvar("_caloriePercentage", Value(1.0));
    dayView.objectPointer()->setIvar("_briskPercentage", Value(0.5));
    dayView.objectPointer()->setIvar("_activeHoursPercentage", Value(1.2));
    // The ring data passed is nil, so the label can only come from the three percentages set on
    // the view.
    axrt::send(dayView, "setRingData:animated:", Value(), true);
    Value ringsView = axrt::send(rings, "view");
    EXPECT_TRUE(axrt::send(ringsView, "isAccessibilityElement").boolValue());
    // The label goes on the view of the rings controller, not on the day view. A share of 1.2
    // reads 120%, and 1.0 reads 100% where a month cell would say that the goal is completed.
    EXPECT_EQ(label(ringsView), "Move, 100%, Exercise, 50%, Stand, 120%");
}

} // namespace
} // namespace fitness_tests
