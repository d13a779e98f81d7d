// The palette's weekday header: weekday names from the first day of the goal week, and each
// label's value the stored description of its own day of the highlighted week.
#include "fitness.h"

#include <axrt/associated.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/runtime.h>

#include <foundation/calendar.h>
#include <foundation/process.h>

#include <optional>

using axrt::Call;
using axrt::Value;

namespace {

// Written when a day is highlighted and read back in fillValues, so both sides must use this one
// key.
constexpr const char *kDateKey = "AXDate";

// An unknown zone name falls back to UTC. The zone decides which day a date belongs to: midnight
// in a zone east of Greenwich is still the day before in UTC.
platform::Calendar deviceCalendar() {
    return platform::Calendar(
        platform::Locale{platform::process::locale()},
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc()));
}

// Made once per process from the locale of its first use; a runtime reset (tests) forgets them.
std::optional<std::vector<std::string>> &weekdayNames() {
    static std::optional<std::vector<std::string>> names;
    return names;
}

// The reference points into the shared optional, so it must not be kept across a runtime reset,
// which destroys the vector.
const std::vector<std::string> &standaloneWeekdayNames() {
    auto &names = weekdayNames();
    if (!names)
        names = deviceCalendar().weekdayNames(platform::WeekdayNameStyle::StandaloneFull);
    return *names;
}

[[maybe_unused]] const bool kResetRegistered = axcommon::registerWithRuntime(
    [](axrt::Runtime &runtime) { runtime.addResetHook([] { weekdayNames().reset(); }); });

// Weekdays count from 1 for Sunday, so 2 means Monday. The last argument is the answer when the
// function is not registered, which makes Sunday the default.
int firstWeekday() {
    return static_cast<int>(axrt::Runtime::shared()
                                .callFunction("VTNFirstDayOfWeekForWeeklyGoalCalculations", {}, Value(1))
                                .intValue());
}

std::vector<Value> weekdayLabels(const Value &header) {
    Value labels = axrt::safeCast(axrt::safeValueForKey(header, "_weekdayLabels"), axrt::kit::kArray);
    std::vector<Value> out;
    for (int64_t i = 0, n = axrt::send(labels, "count").intValue(); i < n; ++i)
        out.push_back(axrt::send(labels, "objectAtIndex:", i));
    return out;
}

// Fills every label's value once one of them has none.
void fillValues(const Value &header, const std::vector<Value> &labels) {
    // A day with nothing stored leaves its label empty, so the next read tries again and can pick
    // up a description stored since.
    bool missing = false;
    for (const Value &label : labels)
        missing = missing || axrt::send(label, "accessibilityValue").stringOr().empty();
    auto highlighted = axrt::accessibilityValueForKey(header, kDateKey).date();
    if (!missing || !highlighted)
        return;
    // The store is reached from the header's superview through its view controller and that
    // controller's scroll controller. A wrong object on the way ends in a nil store, handled
    // below.
    Value controller = axrt::send(Value(axrt::AXSafeClassFromString(axrt::kit::kViewController)),
                                  "viewControllerForView:", axrt::safeValueForKey(header, "superview"));
    Value palette = axrt::safeCast(controller, "PaletteViewController");
    Value store =
        axrt::safeCast(axrt::safeValueForKey(palette, "_paletteScrollVC"), "PaletteScrollViewController");
    platform::Calendar calendar = deviceCalendar();
    int w = calendar.weekday(*highlighted);
    int f = firstWeekday();
    // Steps back to the first day of the goal week. For Sunday 10 March 2024 with a Monday start,
    // w is 1 and f is 2, so (1 - 2 + 7) % 7 gives 6 days back, Monday 4 March. Adding 7 keeps the
    // remainder from going negative. Calendar days are used because a day is not always 24 hours
    // long.
    platform::Date first = calendar.addingDays(*highlighted, -((w - f + 7) % 7));
    for (size_t j = 0; j < 7 && j < labels.size(); ++j) {
        Value day(calendar.addingDays(first, static_cast<int>(j)));
        // Without a store the value is cleared, so no label keeps a text from elsewhere.
        axrt::send(labels[j], "setAccessibilityValue:",
                   store.isNil() ? Value()
                                 : axrt::accessibilityValueForKey(store, fitness::descriptionKey(day)));
    }
}

} // namespace

// The work is split by when its data exists: names are set at creation, the highlighted date is
// remembered when it changes, and values are looked up only when the elements are asked for.
AX_SAFE_CATEGORY(PaletteWeekdayHeaderViewAccessibility, "PaletteWeekdayHeaderView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("PaletteWeekdayHeaderView", "_weekdayLabels",
                                                   axrt::kit::kMutableArray);
        m.validateClassHasInstanceMethodWithFullSignature(
            "PaletteWeekdayHeaderView", "highlightWeekdayLabelForDateAndSetDay:", {"v", "@"});
    });
    // The load message goes to what the superclass initializer returned, since an initializer may
    // hand back a different object than the one it was called on.
    category.method("initWithNavigationPalette:", "@@", [](const Call &c) {
        Value header = c.callSuper();
        axrt::send(header, "_accessibilityLoadAccessibilityInformation");
        return header;
    });
    category.method("highlightWeekdayLabelForDateAndSetDay:", "v@", [](const Call &c) {
        c.callSuper();
        axrt::accessibilitySetRetainedValue(c.self, c.arg(0), kDateKey);
        return Value();
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        const std::vector<std::string> &names = standaloneWeekdayNames();
        int f = firstWeekday();
        std::vector<Value> labels = weekdayLabels(c.self);
        for (size_t i = 0; i < labels.size(); ++i) {
            axrt::send(labels[i], "setAccessibilityContainer:", c.self);
            // The names start at Sunday, so the index is shifted by the first weekday. With f as
            // 2, label 0 takes names[1], Monday, and label 6 wraps round to names[0], Sunday.
            if (i < names.size())
                axrt::send(labels[i],
                           "setAccessibilityLabel:", names[((i + static_cast<size_t>(f) - 1) % 7 + 7) % 7]);
        }
        return Value();
    });
    category.method("accessibilityElements", "@", [](const Call &c) {
        std::vector<Value> labels = weekdayLabels(c.self);
        // Must come before the return, which moves the labels away.
        fillValues(c.self, labels);
        return Value::arrayOf(std::move(labels));
    });
}
