// The history calendar: the store of day descriptions filled with each week of rings, the month and
// week day cells that read it, the month week's element order, the day view's rings and the
// controllers' today buttons.
#include "fitness.h"

#include <axrt/associated.h>
#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/services.h>

#include <foundation/calendar.h>
#include <foundation/process.h>

#include <algorithm>

using axrt::Call;
using axrt::Value;

namespace {

// Shared by the getter and setter of AXFitnessPriv below, so what one stores on an object the
// other finds.
constexpr const char *kRingsDescriptionKey = "AXFitnessRingsDescription";
// The selector that the prefixed method in AXFitnessPriv forwards to. The two literals join into
// one name, so no space may slip in between them.
constexpr const char *kKelvoraDescription = "accessibilityDescriptionForPercentages:briskMinutesPercentage:"
                                            "activeHoursPercentage:arePercentagesCapped:";

// Built anew on each call, so a change of locale or time zone takes effect at once. A zone name
// that can't be resolved falls back to UTC.
platform::Calendar deviceCalendar() {
    return platform::Calendar(
        platform::Locale{platform::process::locale()},
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc()));
}

// A summary's day: its date components ("year", "month", "day") at midnight in the device's zone.
Value dayOfComponents(const Value &components) {
    // Anything but a dictionary gives an empty value, which fillStore recognises by its missing
    // date and skips.
    if (components.kind() != Value::Kind::Dictionary)
        return Value();
    auto field = [&](const char *name) {
        return static_cast<int>(axrt::send(components, "objectForKey:", name).intValue());
    };
    return Value(deviceCalendar().dateFromComponents({field("year"), field("month"), field("day"), 0, 0, 0}));
}

// Runs after the original fill, with the week as argument 0 and its starting date as argument 1.
// Each summary's text is kept on the scroll controller itself under a key made from its day, and
// monthDayValue later looks it up there with a key made the same way.
void fillStore(const Call &c) {
    // If the block ends before the assignment, start keeps 0 and the fill goes ahead; only an
    // explicit -1 stops it. The index serves as this gate and is not used to place anything.
    int64_t start = 0;
    axrt::AXPerformSafeBlock(
        [&] { start = axrt::send(c.self, "findStartingIndexOfGroupForDate:", c.arg(1)).intValue(); });
    if (start == -1)
        return;
    Value week = c.arg(0);
    for (int64_t i = 0, n = axrt::send(week, "count").intValue(); i < n; ++i) {
        // An entry of another class is passed over, and the rest of the week is still handled.
        Value summary = axrt::safeCast(axrt::send(week, "objectAtIndex:", i), "VTNActivityCache");
        if (summary.isNil())
            continue;
        // Sent through the prefixed method, so a process without Kelvora yields a nil text here
        // instead of a failure. The final true asks for capped percentages.
        Value text = axrt::send(c.self,
                                "_kelvoraAccessibilityDescriptionForPercentages:briskMinutesPercentage:"
                                "activeHoursPercentage:arePercentagesCapped:",
                                axrt::safeDoubleForKey(summary, "energyBurnedGoalPercentage"),
                                axrt::safeDoubleForKey(summary, "briskMinutesGoalPercentage"),
                                axrt::safeDoubleForKey(summary, "activeHoursGoalPercentage"), true);
        Value day = dayOfComponents(axrt::safeValueForKey(summary, "dateComponents"));
        // The key needs a real date, so a summary without usable components gets no entry.
        if (day.date())
            axrt::accessibilitySetRetainedValue(c.self, text, fitness::descriptionKey(day));
    }
}

// Joins two parts: the word for today, nil on other days, and the date. A month cell gives day and
// month ("dMMMM"), because its column alone doesn't tell the month; a week cell gives only the
// weekday name ("EEEE").
Value dayLabel(const Value &cell) {
    Value today = axrt::safeBoolForKey(cell, "isToday") ? fitness::localized("today") : Value();
    Value date = axrt::safeValueForKey(cell, "date");
    // Works because sublayersContainedBy makes the week view the container of each day layer it
    // lists. Without that link a month cell would be read as a week cell.
    bool inMonth = axrt::isKindOfClass(axrt::send(cell, "accessibilityContainer"), "MonthWeekView");
    return axrt::UIAXStringForVariables(
        {today, axrt::AXDateStringForFormat(date, inMonth ? "dMMMM" : "EEEE")});
}

// The month cell's value: the store of the palette scroll controller its month controller shows.
Value monthDayValue(const Value &cell) {
    // Starts at the week view that holds the cell and climbs the superviews. The loop ends at the
    // first scroll view, or with nil at the top of the hierarchy.
    Value view = axrt::send(cell, "accessibilityContainer");
    while (!view.isNil() && !axrt::isKindOfClass(view, axrt::kit::kScrollView))
        view = axrt::safeValueForKey(view, "superview");
    // Goes from the scroll view's delegate to the parent month controller, then to its palette and
    // the palette's scroll controller, which owns the store. Each link is cast, so an object of
    // another class becomes nil, and only the end of the chain is tested.
    Value scrollController =
        axrt::safeCast(axrt::safeValueForKey(view, "delegate"), "MonthScrollViewController");
    Value month = axrt::safeCast(axrt::safeValueForKey(scrollController, "parentViewController"),
                                 "MonthViewController");
    Value palette = axrt::safeCast(axrt::safeValueForKey(month, "_paletteVC"), "PaletteViewController");
    Value store =
        axrt::safeCast(axrt::safeValueForKey(palette, "_paletteScrollVC"), "PaletteScrollViewController");
    Value date = axrt::safeValueForKey(cell, "date");
    // The key must come from fitness::descriptionKey, as in fillStore, or the entry would not be
    // found. It is built only when the cell has a date.
    Value text = store.isNil() || !date.date()
                     ? Value()
                     : axrt::accessibilityValueForKey(store, fitness::descriptionKey(date));
    // A missing store, a missing entry and an empty text all end in the same "no data" wording, so
    // the cell never has a blank value.
    return text.stringOr().empty() ? fitness::localized("no.data") : text;
}

// Copies the array into a vector, so callers can loop over it, change the objects and sort without
// touching the original.
std::vector<Value> items(const Value &array) {
    std::vector<Value> out;
    for (int64_t i = 0, n = axrt::send(array, "count").intValue(); i < n; ++i)
        out.push_back(axrt::send(array, "objectAtIndex:", i));
    return out;
}

// Returns the view's sublayers of one class, or all of them when className is null. It also makes
// the view the container of each returned layer. Layers are not views, and dayLabel and
// monthDayValue rely on this container to find their week.
std::vector<Value> sublayersContainedBy(const Value &view, const char *className) {
    std::vector<Value> layers;
    for (const Value &layer : items(axrt::safeValueForKeyPath(view, "layer.sublayers")))
        if (!className || axrt::isKindOfClass(layer, className)) {
            axrt::send(layer, "setAccessibilityContainer:", view);
            layers.push_back(layer);
        }
    return layers;
}

// Builds the list afresh on each query: the title if there is one, the two summary layers if they
// have something to say, and the day layers, all sorted by position on screen.
Value monthWeekElements(const Value &week) {
    // Fetched before the sort, so that each day layer already has its container when positions are
    // compared.
    std::vector<Value> days = sublayersContainedBy(week, "MonthDayCellLayer");
    std::vector<Value> elements;
    if (Value title = axrt::safeValueForKey(week, "_monthTitle"); !title.isNil())
        elements.push_back(title);
    for (const char *ivar : {"_weeklyGoalLayer", "_weekPercentImprovementLayer"}) {
        Value layer = axrt::safeValueForKey(week, ivar);
        // Decided again on each query: a layer without a label is switched off as an element, and
        // switched back on once it has text.
        bool speaks = !axrt::send(layer, "accessibilityLabel").stringOr().empty();
        axrt::send(layer, "setIsAccessibilityElement:", speaks);
        if (speaks) {
            axrt::send(layer, "setAccessibilityContainer:", week);
            elements.push_back(layer);
        }
    }
    elements.insert(elements.end(), days.begin(), days.end());
    // Elements that compare as equal keep the order in which they were added, so the title comes
    // before the summary layers and those before the days. The test must be "less than 0", not "at
    // most 0", since the sort needs a strict ordering.
    std::stable_sort(elements.begin(), elements.end(), [](const Value &a, const Value &b) {
        return axrt::send(a, "accessibilityCompareGeometry:", b).intValue() < 0;
    });
    return Value::arrayOf(std::move(elements));
}

// Turns the rings view of the child controller into one element whose label is worked out from the
// day's three percentages. The label is a snapshot, so this must run again whenever those
// percentages change; a repeat call simply overwrites it.
void updateDayRings(const Value &day) {
    Value rings = axrt::safeValueForKeyPath(day, "_ringsVC.view");
    axrt::send(rings, "setIsAccessibilityElement:", true);
    axrt::send(rings, "setAccessibilityLabel:",
               accessibilityDescriptionForPercentages(axrt::safeDoubleForKey(day, "_caloriePercentage"),
                                                      axrt::safeDoubleForKey(day, "_briskPercentage"),
                                                      axrt::safeDoubleForKey(day, "_activeHoursPercentage"),
                                                      false));
}

// Shared by the month and day paging controllers. The original viewDidLoad runs first, so a bar
// button it sets up is there to be labelled.
Value labelTodayButton(const Call &c) {
    c.callSuper();
    axrt::send(axrt::safeValueForKeyPath(c.self, "navigationItem.rightBarButtonItem"),
               "setAccessibilityLabel:", fitness::localized("today"));
    return Value();
}

// Declares what dayLabel depends on for both kinds of day cell. MonthWeekView is included because
// dayLabel tests for that class by name, and a renamed class would silently change the date
// format.
void declareDayCell(axrt::ValidationManager &m, const char *cls) {
    m.validateClassHasInstanceMethodWithFullSignature(cls, "date", {"@"});
    m.validateClassHasInstanceMethodWithFullSignature(cls, "isToday", {"c"});
    m.validateClass("MonthWeekView");
}

// QOBObject(AXFitnessPriv).
[[maybe_unused]] const bool kPrivRegistered = axcommon::registerCategory(
    axrt::kit::kObject, "AXFitnessPriv",
    {{axrt::Side::Instance, "_accessibilityRingsDescription", "@",
      [](const Call &c) { return axrt::associatedValue(c.self, kRingsDescriptionKey); }},
     {axrt::Side::Instance, "_accessibilitySetRingsDescription:", "v@",
      [](const Call &c) {
          axrt::setAssociatedValue(c.self, kRingsDescriptionKey, c.arg(0), axrt::AssociationPolicy::Copy);
          return Value();
      }},
     // Kelvora's description, by name: nil in a process without Kelvora.
     {axrt::Side::Instance,
      "_kelvoraAccessibilityDescriptionForPercentages:briskMinutesPercentage:activeHoursPercentage:"
      "arePercentagesCapped:",
      "@dddc", [](const Call &c) {
          Value text;
          // The arguments are passed on whole, so this method and the target must take the same
          // ones in the same order: three doubles and a flag. If the send fails inside the block,
          // text stays nil.
          axrt::AXPerformSafeBlock(
              [&] { text = axrt::sendv(c.self, axrt::sel(kKelvoraDescription), c.args); });
          return text;
      }}});

} // namespace

AX_SAFE_CATEGORY(PaletteScrollViewControllerAccessibility, "PaletteScrollViewController") {
    category.validations([](axrt::ValidationManager &m) {
        // Signature lists put the return type first, then the arguments: {"v", "@", "@"} is a void
        // method that takes two objects.
        m.validateClassHasInstanceMethodWithFullSignature("PaletteScrollViewController",
                                                          "_fillRingsInWeek:startingDate:", {"v", "@", "@"});
        m.validateClassHasInstanceMethodWithFullSignature("PaletteScrollViewController",
                                                          "findStartingIndexOfGroupForDate:", {"i", "@"});
    });
    category.method("_fillRingsInWeek:startingDate:", "v@@", [](const Call &c) {
        // The original fill goes first, so the index lookup in fillStore sees the groups as that
        // fill left them.
        c.callSuper();
        fillStore(c);
        return Value();
    });
}

// The validations name the classes and variables that monthDayValue passes through on its way to
// the store. A change to that path needs a matching change here.
AX_SAFE_CATEGORY(MonthDayCellLayerAccessibility, "MonthDayCellLayer") {
    category.validations([](axrt::ValidationManager &m) {
        declareDayCell(m, "MonthDayCellLayer");
        m.validateClass("MonthScrollViewController");
        m.validateClass("MonthViewController");
        m.validateClassHasInstanceVariableWithType("MonthViewController", "_paletteVC",
                                                   "PaletteViewController");
        m.validateClassHasInstanceVariableWithType("PaletteViewController", "_paletteScrollVC",
                                                   "PaletteScrollViewController");
    });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityLabel", "@", [](const Call &c) { return dayLabel(c.self); });
    category.method("accessibilityValue", "@", [](const Call &c) { return monthDayValue(c.self); });
}

// Unlike the month cell, this one doesn't use the store. Its value is the label carried by the
// image in its ring layer, so the text has to be attached where that image is made, in the class
// method below.
AX_SAFE_CATEGORY(FitDayCellLayerAccessibility, "FitDayCellLayer") {
    category.validations([](axrt::ValidationManager &m) {
        declareDayCell(m, "FitDayCellLayer");
        m.validateClassHasClassMethodWithFullSignature("FitDayCellLayer",
                                                       "activityCellImageWithDiameter:thickness:calories:"
                                                       "briskMinutes:hourlyBreak:fadeInnerRings:fadeAll:",
                                                       {"@", "f", "f", "f", "f", "f", "c", "c"});
    });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityLabel", "@", [](const Call &c) { return dayLabel(c.self); });
    category.method("accessibilityValue", "@", [](const Call &c) {
        Value ring = axrt::safeCast(axrt::safeValueForKey(c.self, "ringLayer"), axrt::kit::kLayer);
        return axrt::send(axrt::safeCast(axrt::safeValueForKey(ring, "contents"), axrt::kit::kImage),
                          "accessibilityLabel");
    });
    category.classMethod(
        "activityCellImageWithDiameter:thickness:calories:briskMinutes:hourlyBreak:fadeInnerRings:fadeAll:",
        "@fffffcc", [](const Call &c) {
            Value image = c.callSuper();
            // Arguments count from 0: diameter, thickness, calories, briskMinutes, hourlyBreak,
            // fadeInnerRings, and then fadeAll as number 6. Only a fully faded image is labelled
            // as having no data; fading just the inner rings doesn't count.
            if (c.arg(6).boolValue())
                axrt::send(image, "setAccessibilityLabel:", fitness::localized("no.data"));
            return image;
        });
}

AX_SAFE_CATEGORY(MonthWeekViewAccessibility, "MonthWeekView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("MonthWeekView", "_monthTitle", axrt::kit::kLabel);
        m.validateClassHasInstanceVariableWithType("MonthWeekView", "_weekPercentImprovementLayer",
                                                   axrt::kit::kTextLayer);
        m.validateClassHasInstanceVariableWithType("MonthWeekView", "_weeklyGoalLayer",
                                                   axrt::kit::kTextLayer);
    });
    category.method("accessibilityElements", "@", [](const Call &c) { return monthWeekElements(c.self); });
}

AX_SAFE_CATEGORY(WeekViewAccessibility, "WeekView") {
    // With a null class name each sublayer is taken, in sublayer order and without the sort by
    // position that the month week uses.
    category.method("accessibilityElements", "@",
                    [](const Call &c) { return Value::arrayOf(sublayersContainedBy(c.self, nullptr)); });
}

AX_SAFE_CATEGORY(MonthInfiniteScrollViewAccessibility, "MonthInfiniteScrollView") {
    category.method("_accessibilityVisibleContentInset", "{EdgeInsets}", [](const Call &) {
        // The insets run top, left, bottom, right, so 64 points are kept free at the top and at
        // the bottom.
        return Value(axrt::EdgeInsets{64, 0, 64, 0});
    });
    category.method("isAccessibilityOpaqueElementProvider", "c", [](const Call &) { return Value(true); });
}

AX_SAFE_CATEGORY(MonthViewControllerAccessibility, "MonthViewController") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("MonthViewController", "viewDidLoad", {"v"});
    });
    category.method("viewDidLoad", "v", &labelTodayButton);
}

AX_SAFE_CATEGORY(DayPagingViewControllerAccessibility, "DayPagingViewController") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("DayPagingViewController", "viewDidLoad", {"v"});
    });
    category.method("viewDidLoad", "v", &labelTodayButton);
}

// Makes the whole day one element with a larger area than its view: 10 points more on each side
// and 70 more below. A frame at (50, 100) of 40 by 40 becomes (40, 100) of 60 by 110.
AX_SAFE_CATEGORY(ActivityTappableDayAccessibility, "ActivityTappableDay") {
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityFrame", "{Rect}", [](const Call &c) {
        axrt::Rect f = axrt::safeValueForKey(c.self, "frame").rect().value_or(axrt::Rect{});
        axrt::Rect wide = axrt::Rect::make(f.minX() - 10, f.minY(), f.width() + 20, f.height() + 70);
        // The frame is expressed in the superview's coordinates, so the superview, not the day
        // itself, is the reference for the conversion.
        return Value(axrt::UIAccessibilityConvertFrameToScreenCoordinates(
            wide, axrt::safeValueForKey(c.self, "superview")));
    });
}

AX_SAFE_CATEGORY(ActivityDayViewAccessibility, "ActivityDayView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("ActivityDayView",
                                                          "setRingData:animated:", {"v", "@", "c"});
        m.validateClassHasInstanceVariableWithType("ActivityDayView", "_ringsVC", "KSQRingsViewController");
        for (const char *ivar : {"_caloriePercentage", "_briskPercentage", "_activeHoursPercentage"})
            m.validateClassHasInstanceVariableWithType("ActivityDayView", ivar, "d");
        m.validateClassHasInstanceMethodWithFullSignature("ActivityDayView", "initWithDate:", {"@", "@"});
    });
    category.method("initWithDate:", "@@", [](const Call &c) {
        // The object returned by the original initializer is the one to annotate and return, since
        // an initializer may hand back something other than the receiver.
        Value day = c.callSuper();
        // Gives the rings a label from the start, before any ring data has been set.
        axrt::send(day, "_accessibilityLoadAccessibilityInformation");
        return day;
    });
    category.method("setRingData:animated:", "v@c", [](const Call &c) {
        // The original must store the new percentages first, because updateDayRings reads them
        // back from the day's variables.
        c.callSuper();
        updateDayRings(c.self);
        return Value();
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        updateDayRings(c.self);
        return Value();
    });
}
