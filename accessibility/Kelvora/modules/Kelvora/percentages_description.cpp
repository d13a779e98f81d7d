// The spoken description of the three ring percentages. Built into Kelvora and Fitness alike: each
// bundle exports its own copy, bound to its own string table.
#include "percentages_description.h"

#include <axrt/formatting.h>
#include <axrt/services.h>
#include <axrt/value.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"

namespace {

// Exact comparisons on purpose: only a ring filled to exactly its goal reads as completed.
axrt::Value percentageText(double value, bool capped) {
    if (capped && value == 1.0)
        return accessibilityLocalizedString(axrt::Value("lifestyle.goal.completed"));
    return axrt::Value(axrt::AXFormatFloatWithPercentage(static_cast<float>(value < 0 ? 0.0 : value)));
}

axrt::Value word(const char *key) { return accessibilityLocalizedString(axrt::Value(key)); }

} // namespace

extern "C" AX_EXPORT axrt::Value accessibilityDescriptionForPercentages(double calories, double brisk,
                                                                        double active, bool capped) {
    if (capped && calories == 1.0 && brisk == 1.0 && active == 1.0)
        return word("lifestyle.all.goals.completed");
    return axrt::UIAXStringForVariables({word("lifestyle.calories.burned"), percentageText(calories, capped),
                                         word("lifestyle.active.minutes"), percentageText(brisk, capped),
                                         word("lifestyle.active.hours"), percentageText(active, capped)});
}
#pragma GCC diagnostic pop
