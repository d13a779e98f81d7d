// The stock list's rows and the glance.
#include "stocks_ax.h"

#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/services.h>

#include <Panelry/view.h>

using axrt::Call;
using axrt::Value;

namespace stocks_ax {

// Copies spoken text and chart regions from the host's stock objects onto the interface objects of
// the list and the glance. Each override lets the host do its work first and then reads the
// controller again, so what it writes matches the new state. A list refresh goes through the
// general reload message, while the glance updates only the chart regions or only the label,
// depending on which host method ran.
void setChartRegions(const Value &controller, const Value &chartImage) {
    // The cast checks the class before _graph is read, as that variable belongs to JRXChartView.
    Value chartView = axrt::safeCast(axrt::safeValueForKey(controller, "stockChartView"), "JRXChartView");
    Value graph = axrt::safeValueForKey(chartView, "_graph");
    Value regions;
    // If the graph raises, regions stays nil, and sending that on replaces regions left from an
    // earlier chart.
    axrt::AXPerformSafeBlock(
        [&] { regions = axrt::send(graph, "accessibilityChartImageRegionsForStockChart"); });
    axrt::send(chartImage, "setAccessibilityImageRegions:", regions);
    // The image stops being an element itself, leaving its regions to describe the chart.
    axrt::send(chartImage, "setIsAccessibilityElement:", false);
}

} // namespace stocks_ax

namespace {

// Each row's stock group is a button that speaks its stock.
void labelRows(const Value &controller) {
    Value table = axrt::safeCast(axrt::safeValueForKey(controller, "table"), "BZNInterfaceTable");
    // The stocks come from the shared manager, not from the table, so rows and stocks are matched
    // by position alone.
    Value manager =
        axrt::safeSend(Value(axrt::AXSafeClassFromString("StockManager")), axrt::sel("sharedManager"));
    Value stocksHeld = axrt::safeValueForKey(manager, "stocksList");
    axrt::ArrayStore *stocks = stocksHeld.array();
    // Without a list the rows keep whatever labels they had.
    if (!stocks)
        return;
    std::vector<Value> items = stocks->items; // the host may replace its list while rows are labelled
    for (size_t i = 0; i < items.size(); ++i) {
        Value stock = axrt::safeCast(items[i], "Stock");
        // Row i is taken to show stock i, so the table and the manager's list must be in the same
        // order. The first stock labels row 0.
        Value group = axrt::safeValueForKey(
            axrt::send(table, "rowControllerAtIndex:", static_cast<long long>(i)), "stockGroup");
        axrt::send(group, "setIsAccessibilityElement:", true);
        axrt::send(group, "setAccessibilityTraits:", Panelry::kTraitButton);
        // The label is copied at this moment; a later change to the stock reaches the row only
        // with the next reload.
        axrt::send(group, "setAccessibilityLabel:", axrt::send(stock, "accessibilityLabel"));
    }
}

void labelGlance(const Value &controller) {
    // These three texts are silenced because the price below carries the label for the whole
    // stock.
    for (const char *key : {"exchange", "listName", "changes"})
        axrt::send(axrt::safeValueForKey(controller, key), "setIsAccessibilityElement:", false);
    Value stock = axrt::safeCast(axrt::safeValueForKey(controller, "selectedStock"), "Stock");
    Value label;
    // The short form leaves out the market cap. A raise inside the block leaves label nil, which
    // the next check treats like an empty text.
    axrt::AXPerformSafeBlock([&] { label = axrt::send(stock, "_accessibilityLabelWithMarketCap:", false); });
    // The stock's general label stands in when the short form gives nothing, so the price is not
    // left with an empty label while the stock has one.
    if (label.stringOr().empty())
        label = axrt::send(stock, "accessibilityLabel");
    axrt::send(axrt::safeValueForKey(controller, "price"), "setAccessibilityLabel:", label);
}

} // namespace

AX_SAFE_CATEGORY(StocksTableInterfaceControllerAccessibility, "StocksTableInterfaceController") {
    // The row and manager classes are checked along with the controller, since labelling passes
    // through all of them.
    category.validations([](axrt::ValidationManager &m) {
        const char *host = "StocksTableInterfaceController";
        m.validateClass(host);
        m.validateClassHasInstanceMethodWithFullSignature(host, "_refreshRemoteStockList", {"v"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "table", {"@"});
        m.validateClass("BZNInterfaceTable");
        m.validateClass("StockManager");
        m.validateClassHasClassMethodWithFullSignature("StockManager", "sharedManager", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("StockManager", "stocksList", {"@"});
        m.validateClass("Stock");
        m.validateClass("StockRowController");
        m.validateClassHasInstanceMethodWithFullSignature("StockRowController", "stockGroup", {"@"});
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        labelRows(c.self);
        return Value();
    });
    category.method("_refreshRemoteStockList", "v", [](const Call &c) {
        // The host refreshes its list first; labelling before that would use the old stocks.
        c.callSuper();
        axrt::send(c.self, "_accessibilityLoadAccessibilityInformation");
        return Value();
    });
}

AX_SAFE_CATEGORY(GlanceInterfaceControllerAccessibility, "GlanceInterfaceController") {
    category.validations([](axrt::ValidationManager &m) {
        const char *host = "GlanceInterfaceController";
        m.validateClass(host);
        // These getters are what the two labelling steps read by key, so they are checked by the
        // same names.
        for (const char *getter :
             {"stockChart", "stockChartView", "exchange", "listName", "changes", "price"})
            m.validateClassHasInstanceMethodWithFullSignature(host, getter, {"@"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "_getAppSelectedStock", {"v"});
        m.validateClassConformsToProtocol(host, "ChartUpdaterDelegate");
        m.validateProtocolHasRequiredInstanceMethod("ChartUpdaterDelegate",
                                                    "chartUpdater:didReceiveStockChartData:");
        m.validateClass("Stock");
        m.validateClass("JRXChartView");
        m.validateClassHasInstanceVariableWithType("JRXChartView", "_graph", "StockGraphView");
    });
    // A full reload does both halves: the chart regions and the stock label.
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        stocks_ax::setChartRegions(c.self, axrt::safeValueForKey(c.self, "stockChart"));
        labelGlance(c.self);
        return Value();
    });
    category.method("chartUpdater:didReceiveStockChartData:", "v@@", [](const Call &c) {
        // The host takes in the new data first, so the graph is asked for its regions only
        // afterwards.
        c.callSuper();
        stocks_ax::setChartRegions(c.self, axrt::safeValueForKey(c.self, "stockChart"));
        return Value();
    });
    // A change of the selected stock affects the spoken label; the regions follow when chart data
    // arrives.
    category.method("_getAppSelectedStock", "v", [](const Call &c) {
        c.callSuper();
        labelGlance(c.self);
        return Value();
    });
}
