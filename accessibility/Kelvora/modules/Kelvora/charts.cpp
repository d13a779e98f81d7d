// Charts spoken as time slices their data source describes, else as their series; and the default
// slice answers every object of the process gives (a data source without them has no slices).
#include "elements.h"
#include "kelvora.h"

#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/services.h>

using axrt::Call;
using axrt::Value;

namespace {

// Makes a chart's contents reachable through its scroll view, either as slices of time or as the
// chart's own series. Loading and reloading both run the original method and then rebuildSlices,
// which asks the data source which form to use. A slice element holds just its index; when it is
// asked for its frame or label it turns to the chart, which works out the answer from its
// rectangle, its start date and the data source. The category on the base object class at the end
// supplies default replies, so any data source can be asked.
Value dataSourceOf(const Value &chart) { return axrt::safeValueForKey(chart, "_dataSource"); }
Value scrollViewOf(const Value &chart) {
    return axrt::safeCast(axrt::safeValueForKey(chart, "_scrollView"), axrt::kit::kScrollView);
}

uint64_t numberOfSlices(const Value &dataSource) {
    // Stays 0 if the call fails, which both callers can handle: no slices are built, and a frame
    // gets width 0.
    uint64_t count = 0;
    axrt::AXPerformSafeBlock(
        [&] { count = axrt::send(dataSource, "_accessibilityNumberOfSlices").unsignedValue(); });
    return count;
}

void rebuildSlices(const Value &chart) {
    Value dataSource = dataSourceOf(chart);
    Value scrollView = scrollViewOf(chart);
    // A failed question counts as no, and the chart falls back to its series.
    bool useSlices = false;
    axrt::AXPerformSafeBlock(
        [&] { useSlices = axrt::send(dataSource, "_accessibilityShouldUseSlices").boolValue(); });
    if (useSlices) {
        std::vector<Value> slices;
        uint64_t count = numberOfSlices(dataSource);
        for (uint64_t i = 0; i < count; ++i) {
            Value slice = kelvora::makeDelegatedElement(kelvora::kSliceElementClass, chart);
            // No frame or text is stored with the index, so a slice follows later changes of the
            // chart's rectangle and data without being rebuilt.
            axrt::send(slice, "setSliceIndex:", i);
            slices.push_back(slice);
        }
        // The elements are listed by the scroll view, while their container and delegate is the
        // chart, the object that can answer for them.
        axrt::send(scrollView, "setAccessibilityElements:", Value::arrayOf(std::move(slices)));
    } else {
        axrt::send(scrollView, "setAccessibilityElements:", axrt::safeValueForKey(chart, "_chartSeries"));
    }
    axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityLayoutChangedNotification);
}

Value sliceFrame(const Value &chart, const Value &slice) {
    axrt::Rect r = axrt::safeValueForKey(chart, "_chartRect").rect().value_or(axrt::Rect{});
    uint64_t count = numberOfSlices(dataSourceOf(chart));
    double index = static_cast<double>(axrt::safeUnsignedIntegerForKey(slice, "sliceIndex"));
    // The count is asked again here and may be 0, hence the guard. With a rectangle from x = 10,
    // 240 wide, and 24 slices, each is 10 wide and slice 3 starts at 10 + 3 * 10 = 40.
    double width = count ? r.width() / static_cast<double>(count) : 0;
    axrt::Rect frame = axrt::Rect::make(r.minX() + index * width, r.minY(), width, r.height());
    // The rectangle is converted as one in the scroll view's coordinates, not the chart's.
    return Value(axrt::UIAccessibilityConvertFrameToScreenCoordinates(frame, scrollViewOf(chart)));
}

Value sliceLabel(const Value &chart, const Value &slice) {
    Value dataSource = dataSourceOf(chart);
    uint64_t index = axrt::safeUnsignedIntegerForKey(slice, "sliceIndex");
    double perSlice = 0;
    axrt::AXPerformSafeBlock(
        [&] { perSlice = axrt::send(dataSource, "_accessibilityTimeIntervalPerSlice").doubleValue(); });
    Value span;
    // Without a start date the span stays nil and only the quantity is left to speak.
    if (auto start = axrt::safeValueForKey(chart, "minXValue").date()) {
        // Slice i runs from i to i + 1 intervals after the start: with 3600 seconds per slice and
        // a start at midnight, slice 2 runs from 02:00 to 03:00.
        double i = static_cast<double>(index);
        span = Value(kelvora::localizedFormat(
            "chart.slice.date.format",
            axrt::AXDateStringForFormat(Value(start->addingSeconds(perSlice * i)), kelvora::kTimePattern)
                .stringOr(),
            axrt::AXDateStringForFormat(Value(start->addingSeconds(perSlice * (i + 1))),
                                        kelvora::kTimePattern)
                .stringOr()));
    }
    Value quantity;
    // Has a safe block of its own, so a data source that fails here costs the label its quantity
    // but not its time span.
    axrt::AXPerformSafeBlock(
        [&] { quantity = axrt::send(dataSource, "_accessibilityQuantityForSliceAtIndex:", index); });
    return axrt::UIAXStringForVariables({span, quantity});
}

Value priorThenRebuild(const Call &c) {
    // The original reload runs first, since the number of slices and the series are read right
    // afterwards.
    c.callSuper();
    rebuildSlices(c.self);
    return Value();
}

// QOBObject(AXKelvoraPriv): the answers of an object that knows nothing of slices.
[[maybe_unused]] const bool kPrivRegistered = axcommon::registerCategory(
    axrt::kit::kObject, "AXKelvoraPriv",
    {{axrt::Side::Instance, "_accessibilityShouldUseSlices", "c", [](const Call &) { return Value(false); }},
     {axrt::Side::Instance, "_accessibilityNumberOfSlices", "Q", [](const Call &) { return Value(0u); }},
     {axrt::Side::Instance, "_accessibilityQuantityForSliceAtIndex:", "@Q",
      [](const Call &) { return Value(); }},
     {axrt::Side::Instance, "_accessibilityTimeIntervalPerSlice", "d",
      [](const Call &) { return Value(0.0); }},
     {axrt::Side::Instance,
      "accessibilityDescriptionForPercentages:briskMinutesPercentage:activeHoursPercentage:"
      "arePercentagesCapped:",
      "@dddc", [](const Call &c) {
          // The receiver plays no part: the arguments go straight to the exported function. They
          // are fractions, so 1.0 three times with capping on gives the single phrase for all
          // goals completed.
          return accessibilityDescriptionForPercentages(c.arg(0).doubleValue(), c.arg(1).doubleValue(),
                                                        c.arg(2).doubleValue(), c.arg(3).boolValue());
      }}});

} // namespace

AX_SAFE_CATEGORY(KLVChartAccessibility, "KLVChart") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("KLVChart", "reloadDataAnimated:", {"v", "c"});
        m.validateClassHasInstanceMethodWithFullSignature("KLVChart", "_chartRect", {"{Rect}"});
        m.validateClassHasInstanceMethodWithFullSignature("KLVChart", "minXValue", {"@"});
        m.validateClassHasInstanceVariableWithType("KLVChart", "_scrollView", axrt::kit::kScrollView);
        m.validateClassHasInstanceVariableWithType("KLVChart", "_chartSeries", axrt::kit::kArray);
        m.validateClassHasInstanceVariable("KLVChart", "_dataSource");
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", &priorThenRebuild);
    category.method("reloadDataAnimated:", "vc", &priorThenRebuild);
    // Takes the asking slice as its argument, unlike the accessibilityFrame without one that the
    // chart answers for itself.
    category.method("accessibilityFrame:", "{Rect}@",
                    [](const Call &c) { return sliceFrame(c.self, c.arg(0)); });
    category.method("accessibilityLabel:", "@@", [](const Call &c) { return sliceLabel(c.self, c.arg(0)); });
}
