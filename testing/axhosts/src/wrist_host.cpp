// Host fixtures of the wrist extensions.
#include <AXHosts/wrist_host.h>

#include <Brazent/Brazent.h>

#include <axrt/coder.h>
#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/services.h>

namespace axhosts::wrist {

namespace {

using axrt::Value;

Value make(const char *cls) { return axrt::send(Value(axrt::AXSafeClassFromString(cls)), "new"); }

// Sets a variable when the class has it (a skeleton with the member dropped has not).
void setIvar(const Value &object, const std::string &name, Value value) {
    if (axrt::Object *o = object.objectPointer())
        o->setIvar(name, std::move(value));
}

// A getter answering a variable of its own, added to a class that lacks it.
void addGetter(axrt::Runtime &runtime, const char *cls, const std::string &name, const std::string &type) {
    axrt::Class *c = runtime.classNamed(cls);
    if (!c)
        return;
    std::string ivar = "_" + name;
    if (!c->ivar(ivar))
        c->addIvar(ivar, type);
    c->addMethod(axrt::Side::Instance, name, type == "i" ? "i" : "@",
                 [ivar](const axrt::Call &call) { return call.object()->ivar(ivar); });
}

} // namespace

Value stockComplication(const std::string &symbol, const Value &priceLabel) {
    Value price = make(brazent::kTextProvider);
    axrt::send(price, "setText:", "101.25");
    axrt::send(price, "setAccessibilityLabel:", priceLabel);
    Value data = make(brazent::kStockComplicationData);
    axrt::send(data, "setSymbol:", symbol);
    axrt::send(data, "setPriceText:", price);
    return data;
}

Value weatherComplication(const std::string &temperature, const Value &label) {
    Value data = make(brazent::kWeatherComplicationData);
    axrt::send(data, "setTemperature:", temperature);
    axrt::send(data, "setAccessibilityLabel:", label);
    return data;
}

platform::Result<Value> roundTrip(const Value &complicationData) {
    auto data = axrt::archivedDataWithRootObject(complicationData);
    if (!data.ok())
        return data.error();
    return axrt::unarchivedObjectOfClass(
        axrt::classNameOf(complicationData),
        {brazent::kStockComplicationData, brazent::kWeatherComplicationData, brazent::kTextProvider}, *data);
}

void addStocksMembers(axrt::Runtime &runtime, bool marketCapLabel) {
    addGetter(runtime, "StockInfoInterfaceController", "chartInterval", "i");
    addGetter(runtime, "GlanceInterfaceController", "selectedStock", "Stock");
    // Both screens adopt the chart updater's protocol, so they implement its required method.
    for (const char *screen : {"GlanceInterfaceController", "StockInfoInterfaceController"})
        if (axrt::Class *c = runtime.classNamed(screen))
            c->addMethod(axrt::Side::Instance, "chartUpdater:didReceiveStockChartData:", "v@@",
                         [](const axrt::Call &) { return Value(); });
    if (axrt::Class *graph = runtime.classNamed("StockGraphView")) {
        graph->addIvar("_regions", "QOBArray");
        graph->addMethod(axrt::Side::Instance, "accessibilityChartImageRegionsForStockChart", "@",
                         [](const axrt::Call &c) { return c.object()->ivar("_regions"); });
    }
    if (axrt::Class *stock = runtime.classNamed("Stock"); stock && marketCapLabel)
        stock->addMethod(axrt::Side::Instance, "_accessibilityLabelWithMarketCap:", "@c",
                         [](const axrt::Call &c) {
                             Value label = axrt::send(c.self, "accessibilityLabel");
                             if (!c.arg(0).boolValue())
                                 return axrt::UIAXStringForVariables({label, Value("price only")});
                             return axrt::UIAXStringForVariables(
                                 {label, Value("market cap"), axrt::safeValueForKey(c.self, "marketcap")});
                         });
}

Value makeStock(const Value &label, const std::vector<std::pair<std::string, Value>> &ivars) {
    Value stock = make("Stock");
    axrt::send(stock, "setAccessibilityLabel:", label);
    for (const auto &[name, value] : ivars)
        setIvar(stock, name, value);
    return stock;
}

StocksHost buildStocksHost(const std::vector<Value> &stocks) {
    StocksHost host;
    host.manager = make("StockManager");
    setIvar(host.manager, "_stocksList", Value::arrayOf(stocks));
    if (axrt::Class *manager = axrt::AXSafeClassFromString("StockManager"))
        manager->setAssociatedValue("_sharedManager", host.manager);

    host.list = make("StocksTableInterfaceController");
    Value table = make(brazent::kInterfaceTable);
    axrt::send(table, "setNumberOfRows:withRowType:", static_cast<long long>(stocks.size()),
               "StockRowController");
    for (size_t i = 0; i < stocks.size(); ++i)
        setIvar(axrt::send(table, "rowControllerAtIndex:", static_cast<long long>(i)), "_stockGroup",
                make(brazent::kInterfaceGroup));
    setIvar(host.list, "_table", table);

    host.graph = make("StockGraphView");
    setIvar(host.graph, "_regions",
            Value::arrayOf({brazent::makeImageRegion("Opened at 99", axrt::Rect::make(0, 40, 20, 20)),
                            brazent::makeImageRegion("Closed at 101", axrt::Rect::make(120, 10, 20, 20))}));
    auto chartView = [&] {
        Value view = make("JRXChartView");
        setIvar(view, "_graph", host.graph);
        return view;
    };
    Value selected = stocks.empty() ? Value() : stocks.front();

    host.glance = make("GlanceInterfaceController");
    setIvar(host.glance, "_stockChart", make(brazent::kInterfaceImage));
    setIvar(host.glance, "_stockChartView", chartView());
    for (const char *label : {"_exchange", "_listName", "_changes", "_price"})
        setIvar(host.glance, label, make(brazent::kInterfaceLabel));
    setIvar(host.glance, "_selectedStock", selected);

    host.info = make("StockInfoInterfaceController");
    setIvar(host.info, "_selectedStock", selected);
    setIvar(host.info, "_stockChartView", chartView());
    setIvar(host.info, "_stockChartButton", make(brazent::kInterfaceButton));
    for (const char *button : {"_button1D", "_button1W", "_button1M", "_button6M"})
        setIvar(host.info, button, make(brazent::kInterfaceButton));
    for (const char *label : {"_changeValue", "_changePercent", "_open", "_high", "_high1", "_low", "_low1",
                              "_volume", "_averageVolume", "_marketCap", "_peRatio", "_dividendYield"})
        setIvar(host.info, label, make(brazent::kInterfaceLabel));
    return host;
}

} // namespace axhosts::wrist
