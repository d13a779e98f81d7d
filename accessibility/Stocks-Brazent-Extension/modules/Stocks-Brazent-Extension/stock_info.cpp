// The stock detail screen: change labels, values that have not loaded yet, the chart interval
// buttons and the chart's image regions.
#include "stocks_ax.h"

#include <AXCommon/format.h>

#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/services.h>

#include <Panelry/view.h>

using axrt::Call;
using axrt::Value;

namespace {

// Keeps the spoken text of the stock detail screen in step with what the screen shows. Each hook
// lets the host's own method run first, then reads the controller's members by key and writes
// labels, hints, values, traits and regions onto its controls. New stock information goes through
// the full load hook, while a button action renews only the chart buttons and new chart data only
// the regions. Nothing is remembered between calls: the selected stock and the interval are read
// again from the controller on every pass.
struct UnloadedRow {
    const char *stockProperty;
    std::vector<const char *> labels;
};

// Stock property -> the screen's labels that show it.
const std::vector<UnloadedRow> &unloadedData() {
    // The property is a key of the stock and the labels are keys of the controller, so their
    // spelling may differ, as in "marketcap" and "marketCap". One property can feed two labels: a
    // blank "high" marks both "high" and "high1".
    static const std::vector<UnloadedRow> rows = {
        {"open", {"open"}},       {"high", {"high", "high1"}},          {"low", {"low", "low1"}},
        {"volume", {"volume"}},   {"averageVolume", {"averageVolume"}}, {"marketcap", {"marketCap"}},
        {"peRatio", {"peRatio"}}, {"dividendYield", {"dividendYield"}},
    };
    return rows;
}

struct ChartInterval {
    int64_t interval;
    const char *button;
    const char *key;
};

// The numbers are compared with the controller's chartInterval and need not be consecutive. There
// is no entry for 3, so with interval 3 no button is selected.
const ChartInterval kIntervals[] = {{0, "button1D", "day.button.label"},
                                    {1, "button1W", "week.button.label"},
                                    {2, "button1M", "month.button.label"},
                                    {4, "button6M", "six.month.button.label"}};

// The cast gives nil when the selected object is not a Stock, so callers must be ready for nil.
Value selectedStock(const Value &controller) {
    return axrt::safeCast(axrt::safeValueForKey(controller, "selectedStock"), "Stock");
}

Value changeText(const Value &stock, const Value &change) {
    // Zero is tested before the sign, so a stock that answers true to both reads "No change" and
    // not "Down".
    if (axrt::safeBoolForKey(stock, "changeIsZero"))
        return stocks_ax::localized("no.change.label");
    bool negative = axrt::safeBoolForKey(stock, "changeIsNegative");
    // The change goes into the localized pattern as text: "1.25" with the negative flag set
    // becomes "Down 1.25".
    return axcommon::formatString(
        stocks_ax::localized(negative ? "negative.change.label" : "positive.change.label"), {change});
}

void labelChanges(const Value &controller) {
    Value stock = selectedStock(controller);
    Value value, percent;
    // The two texts are fetched in separate blocks, so each is set on its own and stays nil if its
    // block does not complete.
    axrt::AXPerformSafeBlock(
        [&] { value = axrt::send(stock, "formattedChangePercent:includePercentSign:", false, false); });
    axrt::AXPerformSafeBlock(
        [&] { percent = axrt::send(stock, "formattedChangePercent:includePercentSign:", true, true); });
    axrt::send(axrt::safeValueForKey(controller, "changeValue"),
               "setAccessibilityLabel:", changeText(stock, value));
    axrt::send(axrt::safeValueForKey(controller, "changePercent"),
               "setAccessibilityLabel:", changeText(stock, percent));
}

void labelUnloadedData(const Value &controller) {
    Value stock = selectedStock(controller);
    if (stock.isNil())
        return;
    // The blank text is asked of the Stock class, not of the selected stock, so all properties are
    // compared with the same string.
    Value blank = axrt::safeSend(Value(axrt::AXSafeClassFromString("Stock")), axrt::sel("BlankValueString"));
    // Without a string there is nothing to compare with, and a nil blank must not be matched
    // against properties that are nil themselves.
    if (!blank.isString())
        return;
    for (const UnloadedRow &row : unloadedData()) {
        if (!axrt::safeValueForKey(stock, row.stockProperty).equals(blank))
            continue;
        for (const char *label : row.labels)
            axrt::send(axrt::safeValueForKey(controller, label),
                       "setAccessibilityLabel:", stocks_ax::localized("blank.value.label"));
    }
}

// The interval buttons, and the chart button that tells the interval shown now as its value.
void labelChartButtons(const Value &controller) {
    // Read once before the loop, so the buttons and the chart button's value agree on one
    // interval.
    int64_t current = axrt::safeIntegerForKey(controller, "chartInterval");
    Value currentText;
    for (const ChartInterval &interval : kIntervals) {
        Value button = axrt::safeValueForKey(controller, interval.button);
        // The traits are written whole rather than added to the old ones, so a button that was
        // selected before loses that trait when the interval moves on.
        uint64_t traits =
            Panelry::kTraitButton | (interval.interval == current ? Panelry::kTraitSelected : 0);
        axrt::send(button, "setAccessibilityLabel:", stocks_ax::localized(interval.key));
        axrt::send(button, "setAccessibilityHint:", stocks_ax::localized("chart.interval.button.hint"));
        axrt::send(button, "setAccessibilityTraits:", traits);
        if (interval.interval == current)
            currentText = stocks_ax::localized(interval.key);
    }
    Value chartButton = axrt::safeValueForKey(controller, "stockChartButton");
    axrt::send(chartButton, "setAccessibilityLabel:", stocks_ax::localized("stock.chart.label"));
    axrt::send(chartButton, "setAccessibilityHint:", stocks_ax::localized("chart.interval.button.hint"));
    // When no table entry matched, currentText is still nil, and setting it removes the interval
    // spoken earlier.
    axrt::send(chartButton, "setAccessibilityValue:", currentText);
}

// The regions go onto the same button that labelChartButtons gives its label and value.
void chartRegions(const Value &controller) {
    stocks_ax::setChartRegions(controller, axrt::safeValueForKey(controller, "stockChartButton"));
}

} // namespace

AX_SAFE_CATEGORY(StockInfoInterfaceControllerAccessibility, "StockInfoInterfaceController") {
    category.validations([](axrt::ValidationManager &m) {
        const char *host = "StockInfoInterfaceController";
        m.validateClass(host);
        // These getters are the controls and the stock that the helpers read by key; in each
        // signature the first entry is the result type, "@" for an object, "v" for void and "c"
        // for a char-sized flag.
        for (const char *getter :
             {"selectedStock", "changeValue", "changePercent", "button1D", "button1M", "button1W", "button6M",
              "open", "high", "high1", "low", "low1", "volume", "averageVolume", "marketCap", "peRatio",
              "dividendYield", "stockChartButton", "stockChartView"})
            m.validateClassHasInstanceMethodWithFullSignature(host, getter, {"@"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "_setStockInformation", {"v"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "_doButtonAction:", {"v", "i"});
        m.validateClassConformsToProtocol(host, "ChartUpdaterDelegate");
        m.validateProtocolHasRequiredInstanceMethod("ChartUpdaterDelegate",
                                                    "chartUpdater:didReceiveStockChartData:");
        m.validateClass("Stock");
        m.validateClassHasClassMethodWithFullSignature("Stock", "BlankValueString", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature(
            "Stock", "formattedChangePercent:includePercentSign:", {"@", "c", "c"});
        m.validateClassHasInstanceMethodWithFullSignature("Stock", "changeIsZero", {"c"});
        m.validateClassHasInstanceMethodWithFullSignature("Stock", "changeIsNegative", {"c"});
        for (const char *getter :
             {"open", "high", "low", "volume", "averageVolume", "marketcap", "peRatio", "dividendYield"})
            m.validateClassHasInstanceMethodWithFullSignature("Stock", getter, {"@"});
        m.validateClass("JRXChartView");
        m.validateClassHasInstanceVariableWithType("JRXChartView", "_graph", "StockGraphView");
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        labelChanges(c.self);
        labelUnloadedData(c.self);
        labelChartButtons(c.self);
        chartRegions(c.self);
        return Value();
    });
    // The load hook is sent only after the host has run, so the labels are built from the stock
    // information it has just set.
    category.method("_setStockInformation", "v", [](const Call &c) {
        c.callSuper();
        axrt::send(c.self, "_accessibilityLoadAccessibilityInformation");
        return Value();
    });
    // The host acts first, so an interval changed by the action is the one that gets marked.
    category.method("_doButtonAction:", "vi", [](const Call &c) {
        c.callSuper();
        labelChartButtons(c.self);
        return Value();
    });
    // The arguments are not read here; the regions are taken from the controller's chart after the
    // host has handled the new data.
    category.method("chartUpdater:didReceiveStockChartData:", "v@@", [](const Call &c) {
        c.callSuper();
        chartRegions(c.self);
        return Value();
    });
}
