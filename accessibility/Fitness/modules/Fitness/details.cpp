// The detail pages: values of the move and exercise pages, the day charts' slices for Kelvora, the
// page control that pages the details, achievements, paired labels and the loading view.
#include "fitness.h"

#include <axrt/associated.h>
#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/services.h>

#include <cmath>

using axrt::Call;
using axrt::Value;

namespace {

constexpr double kSecondsPerPoint = 900; // a point per quarter of an hour
// An upper limit, not a fixed count. Slice sizes are rounded up, so 10 points make 2 per slice and
// only 5 slices.
constexpr int64_t kSlices = 8;

// Takes the chart's unit label out of the elements. It runs on load and again after each
// addChartLabelWithUnit:, so a label added later is silenced as well.
void hideChartLabel(const Value &detail) {
    axrt::send(axrt::safeValueForKey(detail, "chartLabel"), "setIsAccessibilityElement:", false);
}

// Tells the scroll view how much of its top lies above the bottom edge of the value label. With
// the label ending at 180 and the scroll view starting at 64, the top inset is 116.
void updateInset(const Value &detail) {
    Value value = axrt::safeValueForKey(detail, "_value");
    Value scroll = axrt::safeValueForKey(detail, "_scrollview");
    if (value.isNil() || scroll.isNil())
        return;
    // Both frames are accessibility frames and so share screen coordinates, which is what makes
    // the subtraction meaningful. A missing frame counts as an empty rectangle at the origin.
    double d = axrt::send(value, "accessibilityFrame").rect().value_or(axrt::Rect{}).maxY() -
               axrt::send(scroll, "accessibilityFrame").rect().value_or(axrt::Rect{}).minY();
    if (d > 0)
        fitness::setAccessibilityAttribute(scroll,
                                           "_accessibilitySetVisibleContentInset:", "AXVisibleContentInset",
                                           Value(axrt::EdgeInsets{d, 0, 0, 0}));
}

// Gives amount and goal without a unit; the callers wrap the result in their own calorie or minute
// format.
std::string fraction(const Value &amount, const Value &goal) {
    return fitness::localizedFormat("quantity.fraction.format.without.units",
                                    axrt::AXFormatInteger(amount.intValue()),
                                    axrt::AXFormatInteger(goal.intValue()));
}

// The amount only picks the wording, and text is what gets spoken. They are separate because the
// move page passes a fraction as text while the chart passes a plain number.
std::string calories(int64_t amount, const std::string &text) {
    return fitness::localizedFormat(amount != 0 ? "calories.format" : "calories.format.zero", text);
}

// Points per slice and slices: every point in one slice (a day of 25 hours has a shorter last one).
struct Slicing {
    int64_t perSlice = 0;
    int64_t slices = 0;
};
// A full day of 96 points gives (96 + 7) / 8 = 12 per slice and 8 slices. A 25-hour day of 100
// points gives 107 / 8 = 13 per slice and again 8 slices, the last with the 9 points left over.
Slicing slicing(const Value &chart) {
    int64_t count = axrt::send(axrt::safeValueForKey(chart, "_dataPoints"), "count").intValue();
    // An empty chart reports zero slices. Leaving here also keeps perSlice from becoming 0 and
    // being used as a divisor below.
    if (count <= 0)
        return {};
    int64_t perSlice = (count + kSlices - 1) / kSlices;
    return {perSlice, (count + perSlice - 1) / perSlice};
}

double sliceSum(const Value &chart, int64_t slice) {
    Value points = axrt::safeValueForKey(chart, "_dataPoints");
    int64_t count = axrt::send(points, "count").intValue();
    Slicing s = slicing(chart);
    double sum = 0;
    // The end is cut to the number of points: slice 7 of a 100-point day covers 91 to 99, not 91
    // to 103. A slice past the end runs no steps and sums to 0.
    for (int64_t k = slice * s.perSlice; k < std::min(count, (slice + 1) * s.perSlice); ++k)
        sum += axrt::safeDoubleForKey(axrt::send(points, "objectAtIndex:", k), "yValue");
    return sum;
}

// Adds the four slice methods to a chart's category. All of them go through slicing(), so the
// count, the interval and the sums agree with each other. The caller supplies only the step from a
// sum to spoken text.
void defineSlices(axcommon::SafeCategory &category, std::function<Value(double)> quantity) {
    category.method("_accessibilityShouldUseSlices", "c", [](const Call &) { return Value(true); });
    category.method("_accessibilityNumberOfSlices", "Q",
                    [](const Call &c) { return Value(static_cast<uint64_t>(slicing(c.self).slices)); });
    category.method("_accessibilityTimeIntervalPerSlice", "d", [](const Call &c) {
        // For 12 points this is 12 * 900 = 10800 seconds, or three hours. The shorter last slice
        // reports the full interval too.
        return Value(static_cast<double>(slicing(c.self).perSlice) * kSecondsPerPoint);
    });
    // quantity is captured by value because the handler is called long after defineSlices has
    // returned.
    category.method("_accessibilityQuantityForSliceAtIndex:", "@Q", [quantity](const Call &c) {
        return quantity(sliceSum(c.self, static_cast<int64_t>(c.arg(0).unsignedValue())));
    });
}

// Runs after the control's own increment or decrement, so currentPage is already the new page. The
// scroll view is then moved to match.
void pageDetail(const Value &pageControl) {
    Value detail = axrt::safeCast(axrt::safeValueForKey(pageControl, "superview"), "DetailView");
    Value scroll = axrt::safeCast(axrt::safeValueForKey(detail, "_scrollview"), axrt::kit::kScrollView);
    int64_t page = axrt::safeIntegerForKey(pageControl, "currentPage");
    if (!scroll.isNil()) {
        double width = axrt::safeValueForKey(scroll, "bounds").rect().value_or(axrt::Rect{}).width();
        axrt::Point offset = axrt::safeValueForKey(scroll, "contentOffset").point().value_or(axrt::Point{});
        // Pages are one scroll view width apart: page 2 at a width of 320 gives an x offset of
        // 640. The vertical offset is kept.
        axrt::send(scroll, "setContentOffset:", axrt::Point{width * static_cast<double>(page), offset.y});
        // The page was read before the scroll and is written back after it, so the control ends on
        // the chosen page even if moving the content changed it.
        axrt::send(pageControl, "setCurrentPage:", page);
    }
    // Posted for page controls outside a DetailView too, where the steps above find no scroll view
    // to move.
    axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityLayoutChangedNotification);
}

// Writes the achievement's texts onto the badge and the description label. These are fixed
// strings, so it must run again whenever the achievement changes. A nil title clears the badge's
// label rather than filling the format with an empty name.
void annotateAchievement(const Value &controller) {
    Value achievement = axrt::safeCast(axrt::safeValueForKey(controller, "_achievement"), "VTNAchievement");
    Value view = axrt::safeValueForKey(controller, "_achievementView");
    Value badge = axrt::safeValueForKey(view, "_badgeView");
    Value title = axrt::safeValueForKey(achievement, "localizedTitle");
    axrt::send(badge, "setIsAccessibilityElement:", true);
    axrt::send(badge, "setAccessibilityLabel:",
               title.isNil() ? Value()
                             : Value(fitness::localizedFormat("achievement.badge.format", title.stringOr())));
    // This flag and the next go together: one marks the badge as visible, the other lets that mark
    // win over an invisible state.
    fitness::setAccessibilityAttribute(badge, "_accessibilitySetViewIsVisible:", "AXViewIsVisible",
                                       Value(true));
    fitness::setAccessibilityAttribute(
        badge, "_accessibilitySetOverridesInvisibility:", "AXOverridesInvisibility", Value(true));
    // The description label speaks the title as well, ahead of its own text.
    axrt::send(
        axrt::safeValueForKey(view, "_descriptionLabel"), "setAccessibilityLabel:",
        axrt::UIAXStringForVariables({title, axrt::safeValueForKey(achievement, "localizedDescription")}));
}

// Runs the original method first and the update afterwards, so the update sees the state the
// original left behind. The original's result is dropped, so this suits only methods that return
// nothing.
Value priorThen(const Call &c, void (*update)(const Value &)) {
    c.callSuper();
    update(c.self);
    return Value();
}

// The _value variable is checked on DetailView, where it is declared, and the class check ensures
// that cls inherits it. The setter returns nothing and takes two integers and a double.
void declareDetailKind(axrt::ValidationManager &m, const char *cls, const char *setter) {
    m.validateClassIsKindOfClass(cls, "DetailView");
    m.validateClassHasInstanceMethodWithFullSignature(cls, setter, {"v", "i", "i", "d"});
    m.validateClassHasInstanceVariableWithType("DetailView", "_value", axrt::kit::kLabel);
}

} // namespace

AX_SAFE_CATEGORY(DetailViewAccessibility, "DetailView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("DetailView", "chartLabel", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("DetailView", "addChartLabelWithUnit:", {"v", "@"});
        m.validateClassHasInstanceMethodWithFullSignature("DetailView", "layoutSubviews", {"v"});
        m.validateClassHasInstanceVariableWithType("DetailView", "_value", axrt::kit::kLabel);
        m.validateClassHasInstanceVariableWithType("DetailView", "_scrollview", axrt::kit::kScrollView);
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        hideChartLabel(c.self);
        updateInset(c.self);
        return Value();
    });
    category.method("addChartLabelWithUnit:", "v@",
                    [](const Call &c) { return priorThen(c, &hideChartLabel); });
    // Recomputed after each layout pass, because the inset depends on where the label and the
    // scroll view have ended up.
    category.method("layoutSubviews", "v", [](const Call &c) { return priorThen(c, &updateInset); });
}

AX_SAFE_CATEGORY(MoveDetailViewAccessibility, "MoveDetailView") {
    category.validations([](axrt::ValidationManager &m) {
        declareDetailKind(m, "MoveDetailView", "setActiveCalories:goalCalories:percent:");
    });
    category.method("setActiveCalories:goalCalories:percent:", "viid", [](const Call &c) {
        c.callSuper();
        // Set after the original call, on the label that shows the number. Argument 0 is used
        // twice: as the upper part of the fraction, and to choose the separate wording for zero.
        axrt::send(axrt::safeValueForKey(c.self, "_value"),
                   "setAccessibilityLabel:", calories(c.arg(0).intValue(), fraction(c.arg(0), c.arg(1))));
        return Value();
    });
}

AX_SAFE_CATEGORY(ExerciseDetailViewAccessibility, "ExerciseDetailView") {
    category.validations([](axrt::ValidationManager &m) {
        declareDetailKind(m, "ExerciseDetailView", "setBriskMinutes:goal:percent:");
    });
    category.method("setBriskMinutes:goal:percent:", "viid", [](const Call &c) {
        c.callSuper();
        // Minutes have a single format, so an amount of zero is spoken like any other.
        axrt::send(axrt::safeValueForKey(c.self, "_value"), "setAccessibilityLabel:",
                   fitness::localizedFormat("minutes.format", fraction(c.arg(0), c.arg(1))));
        return Value();
    });
}

AX_SAFE_CATEGORY(StepsDistanceViewAccessibility, "StepsDistanceView") {
    // One handler serves both methods. It fixes the reading order so that each title is followed
    // directly by its value, and leaves out labels that don't exist. The list is replaced as a
    // whole, so running it twice adds no duplicates.
    auto order = [](const Call &c) {
        c.callSuper();
        std::vector<Value> elements;
        for (const char *ivar : {"_stepsTitle", "_stepsValue", "_distanceTitle", "_distanceValue"})
            if (Value v = axrt::safeValueForKey(c.self, ivar); !v.isNil())
                elements.push_back(v);
        axrt::send(c.self, "setAccessibilityElements:", Value::arrayOf(std::move(elements)));
        return Value();
    };
    category.method("_accessibilityLoadAccessibilityInformation", "v", order);
    category.method("_setupSubviews", "v", order);
}

AX_SAFE_CATEGORY(ActivityCalorieChartAccessibility, "ActivityCalorieChart") {
    defineSlices(category, [](double sum) {
        // Rounded before the wording is chosen, so that the wording and the number agree: 0.4
        // becomes 0 and takes the zero form, while 0.5 becomes 1.
        auto c = static_cast<int64_t>(std::llround(sum));
        return Value(calories(c, axrt::AXFormatInteger(c)));
    });
}

AX_SAFE_CATEGORY(ActivityBriskMinutesChartAccessibility, "ActivityBriskMinutesChart") {
    defineSlices(category, [](double sum) {
        // The sum goes to the formatter as it is, without the rounding to a whole number that the
        // calorie chart does.
        return Value(fitness::localizedFormat("minutes.format", axrt::AXFormatNumberWithOptions(Value(sum))));
    });
}

// Applies to the kit's page control class as a whole, not just to those on detail pages;
// pageDetail checks the superview before it scrolls anything.
AX_SAFE_CATEGORY(KelvoraPageControlAccessibility, axrt::kit::kPageControl) {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClass("DetailView");
        m.validateClassHasInstanceVariableWithType("DetailView", "_scrollview", axrt::kit::kScrollView);
    });
    category.method("accessibilityIncrement", "v", [](const Call &c) { return priorThen(c, &pageDetail); });
    category.method("accessibilityDecrement", "v", [](const Call &c) { return priorThen(c, &pageDetail); });
}

// Installed for its host's sake; it changes nothing.
AX_SAFE_CATEGORY(KelvoraButtonAccessibility, axrt::kit::kButton) {}

AX_SAFE_CATEGORY(AchievementsViewControllerAccessibility, "AchievementsViewController") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("AchievementsViewController", "loadView", {"v"});
        m.validateClassHasInstanceVariableWithType("AchievementsViewController", "_collectionView",
                                                   axrt::kit::kCollectionView);
    });
    // Applied on load and again after loadView, since loadView can put a new collection view in
    // place that lacks the attribute. It captures nothing, which is what allows it to be passed to
    // priorThen as a plain function pointer.
    auto scrollsIntoView = [](const Value &controller) {
        fitness::setAccessibilityAttribute(axrt::safeValueForKey(controller, "_collectionView"),
                                           "_accessibilitySetOpaqueElementScrollsContentIntoView:",
                                           "AXOpaqueElementScrollsContentIntoView", Value(true));
    };
    category.method("_accessibilityLoadAccessibilityInformation", "v",
                    [scrollsIntoView](const Call &c) { return priorThen(c, scrollsIntoView); });
    category.method("loadView", "v",
                    [scrollsIntoView](const Call &c) { return priorThen(c, scrollsIntoView); });
}

AX_SAFE_CATEGORY(_AchievementsViewCellAccessibility, "_AchievementsViewCell") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("_AchievementsViewCell", "_achievement", "VTNAchievement");
    });
    auto achievement = [](const Value &cell) {
        return axrt::safeCast(axrt::safeValueForKey(cell, "_achievement"), "VTNAchievement");
    };
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityLabel", "@", [achievement](const Call &c) {
        return axrt::safeValueForKey(achievement(c.self), "localizedTitle");
    });
    category.method("accessibilityValue", "@", [achievement](const Call &c) {
        // Completion is judged by whether there is a date at all. A cell with no achievement
        // therefore reads as not completed.
        bool done = !axrt::safeValueForKey(achievement(c.self), "completedDate").isNil();
        return fitness::localized(done ? "achievement.completed" : "achievement.not.completed");
    });
}

AX_SAFE_CATEGORY(AchievementsDetailViewControllerAccessibility, "AchievementsDetailViewController") {
    category.validations([](axrt::ValidationManager &m) {
        const char *cls = "AchievementsDetailViewController";
        m.validateClassHasInstanceMethodWithFullSignature(cls, "setAchievement:", {"v", "@"});
        m.validateClassHasInstanceVariableWithType(cls, "_achievement", "VTNAchievement");
        m.validateClassHasInstanceVariableWithType(cls, "_achievementView", "_AchievementView");
        m.validateClassHasInstanceVariableWithType("_AchievementView", "_badgeView", axrt::kit::kImageView);
        m.validateClassHasInstanceVariableWithType("_AchievementView", "_descriptionLabel",
                                                   axrt::kit::kLabel);
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v",
                    [](const Call &c) { return priorThen(c, &annotateAchievement); });
    // The badge and description texts belong to one achievement, so they are written again once
    // the original has stored the new one.
    category.method("setAchievement:", "v@",
                    [](const Call &c) { return priorThen(c, &annotateAchievement); });
}

// Merges the two labels into one element that speaks the key before the value. It asks each label
// for its accessibility label rather than its text, so a spoken form set on either one is
// respected.
AX_SAFE_CATEGORY(_PairedLabelsAccessibility, "_PairedLabels") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("_PairedLabels", "valueLabel", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("_PairedLabels", "keyLabel", {"@"});
    });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityLabel", "@", [](const Call &c) {
        return axrt::UIAXStringForVariables(
            {axrt::send(axrt::safeValueForKey(c.self, "keyLabel"), "accessibilityLabel"),
             axrt::send(axrt::safeValueForKey(c.self, "valueLabel"), "accessibilityLabel")});
    });
}

AX_SAFE_CATEGORY(LoadingViewAccessibility, "LoadingView") {
    // Keeps assistive navigation inside the loading view by having the elements of its sibling
    // views ignored.
    category.method("accessibilityViewIsModal", "c", [](const Call &) { return Value(true); });
}
