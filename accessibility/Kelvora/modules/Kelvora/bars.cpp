// Bar series spoken bar by bar, earliest first: each bar's hour and whether it was active.
#include "elements.h"
#include "kelvora.h"

#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/services.h>

#include <algorithm>
#include <cmath>

using axrt::Call;
using axrt::Value;

namespace {

// Gives a bar series one accessibility element for each plot point and answers what those elements
// ask about themselves. A load or layout pass first runs the series' own method, then builds new
// elements, sorts them by date and stores them on the series. Later an element asks the series,
// its delegate, for a frame or label and passes itself along. The answer joins the point and date
// kept in the element with the series' width, bounds and scale at that moment.
void rebuildBars(const Value &series) {
    Value points = axrt::safeValueForKey(series, "_plotPoints");
    int64_t count = axrt::send(points, "count").intValue();
    std::vector<std::pair<std::optional<platform::Date>, Value>> bars;
    for (int64_t k = 0; k < count; ++k) {
        Value bar = kelvora::makeDelegatedElement(kelvora::kBarElementClass, series);
        axrt::send(bar,
                   "setBarPoint:", axrt::send(points, "objectAtIndex:", k).point().value_or(axrt::Point{}));
        // Declared outside the block, so a lookup that fails leaves it nil: the bar then has no
        // date but still gets its element.
        Value chartPoint;
        axrt::AXPerformSafeBlock(
            [&] { chartPoint = axrt::send(series, "getChartPointFromDataSetAtIndex:", k); });
        Value date = axrt::safeValueForKey(chartPoint, "xValue");
        if (date.date())
            axrt::send(bar, "setBarDate:", date);
        bars.emplace_back(date.date(), bar);
    }
    // Bars without a date go last.
    std::stable_sort(bars.begin(), bars.end(), [](const auto &a, const auto &b) {
        // Two undated bars compare as equal, and the stable sort keeps them in plot order. Points
        // dated 9:00, none, 8:00 come out as 8:00, 9:00, none.
        return a.first && (!b.first || *a.first < *b.first);
    });
    std::vector<Value> elements;
    for (auto &bar : bars)
        elements.push_back(std::move(bar.second));
    axrt::send(series, "setAccessibilityElements:", Value::arrayOf(std::move(elements)));
    axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityLayoutChangedNotification);
}

Value barFrame(const Value &series, const Value &bar) {
    axrt::Point point = axrt::safeValueForKey(bar, "barPoint").point().value_or(axrt::Point{});
    double height = axrt::safeValueForKey(series, "bounds").rect().value_or(axrt::Rect{}).height();
    // The frame is a column as high as the series, starting at the point's x; the point's y is
    // left out, so an hour with no bar to see can still be touched.
    axrt::Rect frame = axrt::Rect::make(point.x, 0, axrt::safeDoubleForKey(series, "_barWidth"), height);
    return Value(axrt::UIAccessibilityConvertFrameToScreenCoordinates(frame, series));
}

Value barLabel(const Value &series, const Value &bar) {
    double scale = axrt::safeDoubleForKey(series, "contentScaleFactor");
    // Keeps the division in the rounding below from dividing by zero.
    if (scale <= 0)
        scale = 1;
    double y = axrt::safeValueForKey(bar, "barPoint").point().value_or(axrt::Point{}).y;
    // The height is rounded to whole pixels before it is compared with zero. At scale 2, y = 0.2
    // gives 0.4, rounds to 0 and is inactive; y = 0.3 gives 0.6, rounds to 1 and is active.
    bool active = std::round(y * scale) / scale != 0;
    return axrt::UIAXStringForVariables(
        {axrt::AXDateStringForFormat(axrt::safeValueForKey(bar, "barDate"), kelvora::kTimePattern),
         kelvora::localized(active ? "chart.active.hour" : "chart.inactive.hour")});
}

Value priorThenRebuild(const Call &c) {
    // The series' own work comes first, so the points read next are the ones it leaves behind.
    c.callSuper();
    rebuildBars(c.self);
    return Value();
}

} // namespace

AX_SAFE_CATEGORY(KLVUniformBarSeriesAccessibility, "KLVUniformBarSeries") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassIsKindOfClass("KLVUniformBarSeries", "KLVChartSeries");
        m.validateClassHasInstanceMethodWithFullSignature("KLVUniformBarSeries", "layoutSubviews", {"v"});
        m.validateClassHasInstanceMethodWithFullSignature("KLVChartSeries",
                                                          "getChartPointFromDataSetAtIndex:", {"@", "i"});
        m.validateClassHasInstanceVariableWithType("KLVUniformBarSeries", "_plotPoints", axrt::kit::kArray);
        m.validateClassHasInstanceVariableWithType("KLVUniformBarSeries", "_barWidth", "f");
        m.validateProtocolHasRequiredInstanceMethod("KLVChartPoint", "xValue");
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", &priorThenRebuild);
    category.method("layoutSubviews", "v", &priorThenRebuild);
    category.method("accessibilityFrame:", "{Rect}@",
                    [](const Call &c) { return barFrame(c.self, c.arg(0)); });
    category.method("accessibilityLabel:", "@@", [](const Call &c) { return barLabel(c.self, c.arg(0)); });
}
