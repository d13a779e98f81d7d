// Fitness's glue: one pass per process, named "AX Fitness" for the target and the override name,
// installing its 24 categories in the application's order.
#include "fitness.h"

#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

#include <axrt/associated.h>
#include <axrt/formatting.h>
#include <axrt/message.h>

#include <foundation/format.h>

namespace fitness {

namespace {

// Handed to the registration below and not called directly in this file. The position of each name
// in the list matters: the calendar test compares the report with its own list index by index, so
// adding, removing or moving a category means changing both lists together.
void initialize() {
    axcommon::initializeBundle(kGlueClass, axcommon::Initialization::OncePerProcess,
                               {"AX Fitness",
                                {"LoadingViewAccessibility",
                                 "MoveDetailViewAccessibility",
                                 "ExerciseDetailViewAccessibility",
                                 "AchievementsDetailViewControllerAccessibility",
                                 "_AchievementsViewCellAccessibility",
                                 "AchievementsViewControllerAccessibility",
                                 "KelvoraButtonAccessibility",
                                 "ActivityBriskMinutesChartAccessibility",
                                 "ActivityCalorieChartAccessibility",
                                 "DetailViewAccessibility",
                                 "KelvoraPageControlAccessibility",
                                 "StepsDistanceViewAccessibility",
                                 "ActivityDayViewAccessibility",
                                 "DayPagingViewControllerAccessibility",
                                 "MonthViewControllerAccessibility",
                                 "MonthDayCellLayerAccessibility",
                                 "WeekViewAccessibility",
                                 "MonthWeekViewAccessibility",
                                 "MonthInfiniteScrollViewAccessibility",
                                 "_PairedLabelsAccessibility",
                                 "FitDayCellLayerAccessibility",
                                 "PaletteWeekdayHeaderViewAccessibility",
                                 "PaletteScrollViewControllerAccessibility",
                                 "ActivityTappableDayAccessibility"}});
}

// Registering is the initializer of a namespace-scope constant, so it happens during static
// initialization without a call from elsewhere. The constant itself is never read, hence the
// attribute.
[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass({kGlueClass, &initialize});

} // namespace

// The text found under the key is itself the format, so each translation decides where the
// argument goes.
std::string localizedFormat(const char *key, const std::string &first) {
    return platform::format(localized(key).stringOr(), first);
}

std::string localizedFormat(const char *key, const std::string &first, const std::string &second) {
    return platform::format(localized(key).stringOr(), first, second);
}

// The time of day is no part of the format, so two moments of one day share a key. A reader may
// therefore pass a date computed from another day.
std::string descriptionKey(const axrt::Value &date) {
    return "AXData-" + axrt::AXDateStringForFormat(date, "Mdy").stringOr();
}

void setAccessibilityAttribute(const axrt::Value &view, const char *selector, const char *key,
                               axrt::Value value) {
    // The two stores are alternatives: a value sent through the selector is not also kept under
    // the key.
    if (axrt::respondsToSelector(view, selector))
        axrt::send(view, selector, value);
    else
        axrt::setAssociatedValue(view, key, std::move(value));
}

} // namespace fitness

// Defines the lookup that localized() in fitness.h calls, tied to the same class name as the
// registration above.
AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, fitness::kGlueClass, "Accessibility",
                                    axcommon::BundleLookup::EveryCall)
