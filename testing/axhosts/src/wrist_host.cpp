// Host fixtures of the wrist extensions.
#include <AXHosts/wrist_host.h>

#include <Brazent/Brazent.h>

#include <axrt/coder.h>
#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>

#include <axrt/services.h>
#include <cmath>

namespace axhosts::wrist {

namespace {

using axrt::Value;

// Builds the objects that wrist extensions work on: complication data, and the stocks and weather
// screens with their models. The base maps give superclasses for skeleton classes, the add
// functions then fill in methods on classes already in the runtime, and the build functions create
// instances and wire them together by setting variables. So the order is to define the skeleton,
// add the members, then build a host. Absent classes, methods or variables are mostly stepped
// over, which lets a host be built from a reduced skeleton.
Value make(const char *cls) { return axrt::send(Value(axrt::AXSafeClassFromString(cls)), "new"); }

// Sets a variable when the class has it (a skeleton with the member dropped has not).
void setIvar(const Value &object, const std::string &name, Value value) {
    // A nil object is skipped as well, so callers can pass the result of rowAt without testing it.
    if (axrt::Object *o = object.objectPointer())
        o->setIvar(name, std::move(value));
}

// A table's row, or nil (the framework's method may be taken away by a broken host).
Value rowAt(const Value &table, long long index) {
    Value args[] = {Value(index)};
    return axrt::safeSend(table, axrt::sel("rowControllerAtIndex:"), args);
}

// A getter answering a variable of its own, added to a class that lacks it.
void addGetter(axrt::Runtime &runtime, const char *cls, const std::string &name, const std::string &type) {
    axrt::Class *c = runtime.classNamed(cls);
    if (!c)
        return;
    std::string ivar = "_" + name;
    // A variable the skeleton already declared keeps its type. Only a missing one is added with
    // the type given here.
    if (!c->ivar(ivar))
        c->addIvar(ivar, type);
    // Any type but "i" is answered as "@": a variable typed "Stock" still has a getter that
    // returns an object.
    c->addMethod(axrt::Side::Instance, name, type == "i" ? "i" : "@",
                 [ivar](const axrt::Call &call) { return call.object()->ivar(ivar); });
}

} // namespace

// The shown price is always "101.25", while its accessibility label comes from the caller, so the
// two can differ.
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

// An archiving failure is returned as the error. The list of allowed classes includes the text
// provider because stock data holds one as its price, not just the two root classes.
platform::Result<Value> roundTrip(const Value &complicationData) {
    auto data = axrt::archivedDataWithRootObject(complicationData);
    if (!data.ok())
        return data.error();
    return axrt::unarchivedObjectOfClass(
        axrt::classNameOf(complicationData),
        {brazent::kStockComplicationData, brazent::kWeatherComplicationData, brazent::kTextProvider}, *data);
}

// Gives a method the skeleton defined its host behaviour (nothing when the variant dropped it).
void replaceIfPresent(axrt::Class *cls, axrt::Side side, const char *selector, axrt::Imp imp) {
    if (!cls)
        return;
    // Only a method the class itself has is replaced, so an inherited one is not enough. Its types
    // are passed on, which keeps the declared signature with the new behaviour.
    if (axrt::MethodRef m = cls->ownMethod(side, axrt::sel(selector)))
        cls->addMethod(side, selector, m->types, std::move(imp));
}

// Needed because the name alone misleads: HostSkeleton::guessSuperclass would turn every name here
// ending in "Controller" into a PNLViewController, even StockRowController, which is a plain
// object.
std::map<std::string, std::string> stocksBases() {
    return {{"StocksTableInterfaceController", "BZNInterfaceController"},
            {"GlanceInterfaceController", "BZNInterfaceController"},
            {"StockInfoInterfaceController", "BZNInterfaceController"},
            {"StockManager", "QOBObject"},
            {"Stock", "QOBObject"},
            {"StockRowController", "QOBObject"}};
}

void addStocksMembers(axrt::Runtime &runtime, bool marketCapLabel) {
    // These getters read "_chartInterval" and "_selectedStock". The latter is the variable
    // buildStocksHost fills on the glance screen.
    addGetter(runtime, "StockInfoInterfaceController", "chartInterval", "i");
    addGetter(runtime, "GlanceInterfaceController", "selectedStock", "Stock");
    // Both screens adopt the chart updater's protocol, so they implement its required method.
    for (const char *screen : {"GlanceInterfaceController", "StockInfoInterfaceController"})
        if (axrt::Class *c = runtime.classNamed(screen))
            c->addMethod(axrt::Side::Instance, "chartUpdater:didReceiveStockChartData:", "v@@",
                         [](const axrt::Call &) { return Value(); });
    // The regions start unset and are supplied by buildStocksHost through "_regions".
    if (axrt::Class *graph = runtime.classNamed("StockGraphView")) {
        graph->addIvar("_regions", "QOBArray");
        graph->addMethod(axrt::Side::Instance, "accessibilityChartImageRegionsForStockChart", "@",
                         [](const axrt::Call &c) { return c.object()->ivar("_regions"); });
    }
    // With marketCapLabel false the method is not added here, which gives a host whose stocks lack
    // it.
    if (axrt::Class *stock = runtime.classNamed("Stock"); stock && marketCapLabel)
        stock->addMethod(axrt::Side::Instance, "_accessibilityLabelWithMarketCap:", "@c",
                         [](const axrt::Call &c) {
                             // Starts from the stock's own label. A false argument adds "price
                             // only", a true one adds "market cap" and the value under the key
                             // "marketcap".
                             Value label = axrt::send(c.self, "accessibilityLabel");
                             if (!c.arg(0).boolValue())
                                 return axrt::UIAXStringForVariables({label, Value("price only")});
                             return axrt::UIAXStringForVariables(
                                 {label, Value("market cap"), axrt::safeValueForKey(c.self, "marketcap")});
                         });
}

// The label goes through its setter, the other values straight into variables, so names need their
// leading underscore and those the class lacks are skipped.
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
    // A skeleton class method "sharedManager" reads the associated value "_sharedManager", so
    // storing the manager under that name makes it the shared one. A class that was not defined is
    // skipped.
    if (axrt::Class *manager = axrt::AXSafeClassFromString("StockManager"))
        manager->setAssociatedValue("_sharedManager", host.manager);

    host.list = make("StocksTableInterfaceController");
    Value table = make(brazent::kInterfaceTable);
    // The rows have to exist before rowAt can return them, so the count is set ahead of the loop
    // that gives each row its group.
    axrt::send(table, "setNumberOfRows:withRowType:", static_cast<long long>(stocks.size()),
               "StockRowController");
    for (size_t i = 0; i < stocks.size(); ++i)
        setIvar(rowAt(table, static_cast<long long>(i)), "_stockGroup", make(brazent::kInterfaceGroup));
    setIvar(host.list, "_table", table);

    host.graph = make("StockGraphView");
    // Two image regions with fixed labels and frames, as answered by the graph's
    // accessibilityChartImageRegionsForStockChart.
    setIvar(host.graph, "_regions",
            Value::arrayOf({brazent::makeImageRegion("Opened at 99", axrt::Rect::make(0, 40, 20, 20)),
                            brazent::makeImageRegion("Closed at 101", axrt::Rect::make(120, 10, 20, 20))}));
    // Each call makes a new chart view around the same graph, so the glance and info screens have
    // separate views but share the regions.
    auto chartView = [&] {
        Value view = make("JRXChartView");
        setIvar(view, "_graph", host.graph);
        return view;
    };
    // Both screens select the first stock, or nil when the list is empty.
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
    // Each label is an object of its own, so text set on one does not show up in another.
    for (const char *label : {"_changeValue", "_changePercent", "_open", "_high", "_high1", "_low", "_low1",
                              "_volume", "_averageVolume", "_marketCap", "_peRatio", "_dividendYield"})
        setIvar(host.info, label, make(brazent::kInterfaceLabel));
    return host;
}

// WeatherCompanionCityController is the entry a guess from the name would get wrong, as its ending
// suggests a PNLViewController.
std::map<std::string, std::string> weatherBases() {
    return {{"WeatherCompanionCityController", "BZNInterfaceController"},
            {"WeatherCompanionUpdateManager", "QOBObject"},
            {"WeatherCompanionDataDelegate", "QOBObject"},
            {"City", "QOBObject"},
            {"DayForecast", "QOBObject"},
            {"DayForecastRow", "QOBObject"},
            {"HourlyForecast", "QOBObject"},
            {"HourlyWeatherView", "UIView"}};
}

void addWeatherMembers(axrt::Runtime &runtime) {
    using axrt::Call;
    using axrt::Side;
    // The class may be null here. Both addGetter, which looks it up again, and replaceIfPresent
    // accept that, so no test is needed.
    axrt::Class *city = runtime.classNamed("City");
    addGetter(runtime, "City", "hourlyForecasts", "QOBArray");
    // Every call answers a new image view, so callers cannot rely on getting the same object
    // twice.
    for (const char *outer :
         {"_wc_conditionImage:forClientInterface:", "_wc_precipitationImage:forClientInterface:",
          "_wc_temperatureImage:forClientInterface:", "_wc_precipitationCenterImageForClientInterface:",
          "_wc_temperatureCenterImageForClientInterface:"})
        replaceIfPresent(city, Side::Instance, outer, [](const Call &) { return make("UIImageView"); });
    // Unlike the outer views this one is a label, with the fixed text "21°" whatever the city's
    // own temperature is.
    replaceIfPresent(city, Side::Instance, "_wc_conditionCenterImageForClientInterface:", [](const Call &) {
        Value label = make("UILabel");
        axrt::send(label, "setText:", "21°");
        return label;
    });
    replaceIfPresent(city, Side::Instance, "_wc_hourlyForecastImageOfType:forCity:", [](const Call &) {
        return make("QOBObject");
    });

    if (axrt::Class *forecast = runtime.classNamed("HourlyForecast")) {
        addGetter(runtime, "HourlyForecast", "eventType", "i");
        // Packs a time as hours times 100 plus minutes: "14:30" gives 1430, "07:00" gives 700 and
        // "9", with no colon, gives 900.
        forecast->addMethod(Side::Class, "TimeValueFromString:", "i@", [](const Call &c) {
            std::string text = c.arg(0).stringOr();
            size_t colon = text.find(':');
            // std::stoi throws when there are no digits or the number is too large, so text such
            // as "noon" or "14:" ends up as 0.
            try {
                return Value(std::stoi(text.substr(0, colon)) * 100 +
                             (colon == std::string::npos ? 0 : std::stoi(text.substr(colon + 1))));
            } catch (const std::exception &) {
                return Value(0);
            }
        });
    }

    axrt::Class *hourly = runtime.classNamed("HourlyWeatherView");
    // The size argument is ignored. The 200 by 200 frame fits the circle that
    // setHour:minutes:outerViews:centerView: lays out around the point 100, 100.
    replaceIfPresent(hourly, Side::Instance, "initwithSize:", [](const Call &c) {
        return axrt::send(c.self, "initWithFrame:", axrt::Rect::make(0, 0, 200, 200));
    });
    // The hour and minutes, arguments 0 and 1, are not used: the first outer view goes at the top
    // whatever the time.
    replaceIfPresent(hourly, Side::Instance, "setHour:minutes:outerViews:centerView:", [](const Call &c) {
        setIvar(c.self, "_outerViews", c.arg(2));
        setIvar(c.self, "_centerView", c.arg(3));
        axrt::send(c.arg(3), "setFrame:", axrt::Rect::make(60, 60, 40, 40));
        if (axrt::ArrayStore *outer = c.arg(2).array())
            for (size_t k = 0; k < outer->items.size(); ++k) {
                // Steps of a twelfth of a circle with radius 80. View 0 is centred at 100, 20 and
                // gets the frame 90, 10; view 3 is centred at 180, 100 and gets 170, 90. Taking
                // off 10 centres the 20 by 20 frame on its point. A thirteenth view would land on
                // the first.
                double angle = static_cast<double>(k) * 3.14159265358979 / 6;
                axrt::send(outer->items[k], "setFrame:",
                           axrt::Rect::make(std::round(100 + 80 * std::sin(angle)) - 10,
                                            std::round(100 - 80 * std::cos(angle)) - 10, 20, 20));
            }
        return Value();
    });

    addGetter(runtime, "WeatherCompanionCityController", "getScreenType", "i");
    // Defining the class a second time is avoided, so this can run again on the same runtime or
    // after something else has made the class.
    if (!runtime.hasClass("WeatherPreferences"))
        runtime.defineClass("WeatherPreferences", "QOBObject")
            .ivar("_isCelsius", "c")
            .method("isCelsius", "c", [](const Call &c) { return c.object()->ivar("_isCelsius"); })
            .classMethod("sharedPreferences", "@", [](const Call &c) {
                axrt::Class *cls = c.self.classValue();
                // The shared object is made at the first request and kept on the class, so later
                // calls answer the one setWantsCelsius changed.
                if (cls->associatedValue("shared").isNil())
                    cls->setAssociatedValue("shared", axrt::send(c.self, "new"));
                return cls->associatedValue("shared");
            });
}

// Run addWeatherMembers first, since it provides WeatherPreferences. The setting lives on the
// shared object, not on a host, so it carries over to hosts built later in the same runtime.
void setWantsCelsius(bool celsius) {
    setIvar(axrt::send(Value(axrt::AXSafeClassFromString("WeatherPreferences")), "sharedPreferences"),
            "_isCelsius", celsius);
}

// Writes the variables directly, so a forecast can still be made when the skeleton has lost some
// of them.
Value hourlyForecast(const std::string &time, int conditionCode, float percentPrecipitation,
                     const std::string &detail, int eventType) {
    Value f = make("HourlyForecast");
    setIvar(f, "_time", time);
    setIvar(f, "_conditionCode", conditionCode);
    setIvar(f, "_percentPrecipitation", percentPrecipitation);
    setIvar(f, "_detail", detail);
    setIvar(f, "_eventType", eventType);
    return f;
}

std::vector<Value> hourlyForecasts(int firstHour, int count) {
    std::vector<Value> list;
    for (int i = 0; i < count; ++i) {
        // Hours wrap at midnight: starting at 22 with a count of 4 gives "22:00", "23:00", "00:00"
        // and "01:00".
        int hour = (firstHour + i) % 24;
        // The values cycle with the index, not the hour: precipitation runs from 0 to 90 in tens
        // and the detail from "20" to "24". The zero keeps hours at two digits.
        list.push_back(hourlyForecast((hour < 10 ? "0" : "") + std::to_string(hour) + ":00", 32,
                                      10.0f * (i % 10), std::to_string(20 + i % 5)));
    }
    return list;
}

Value dayForecast(const std::string &high, const std::string &low, unsigned icon) {
    Value d = make("DayForecast");
    setIvar(d, "_high", high);
    setIvar(d, "_low", low);
    setIvar(d, "_icon", icon);
    return d;
}

// Makes one city with a single day forecast. The number of rows in the ten day table is separate
// from that and may be zero, which leaves the table empty.
WeatherHost buildWeatherHost(int tenDayRows) {
    WeatherHost host;
    host.city = make("City");
    setIvar(host.city, "_name", "Cupertino");
    setIvar(host.city, "_temperature", "21");
    setIvar(host.city, "_conditionCode", 32u);
    setIvar(host.city, "_dayForecasts", Value::arrayOf({dayForecast("25", "12", 32)}));
    host.manager = make("WeatherCompanionUpdateManager");
    setIvar(host.manager, "_cities", Value::arrayOf({host.city}));

    host.controller = make("WeatherCompanionCityController");
    setIvar(host.controller, "_updateManager", host.manager);
    // Index 0 is the only valid one, as the manager's list holds just host.city.
    setIvar(host.controller, "_cityIndex", 0);
    Value table = make(brazent::kInterfaceTable);
    axrt::send(table, "setNumberOfRows:withRowType:", tenDayRows, "DayForecastRow");
    for (int i = 0; i < tenDayRows; ++i) {
        // If the table answers no row, the variable writes below do nothing.
        Value row = rowAt(table, i);
        for (const char *label : {"_name", "_high", "_low"})
            setIvar(row, label, make(brazent::kInterfaceLabel));
        setIvar(row, "_icon", make(brazent::kInterfaceImage));
    }
    setIvar(host.controller, "_tenDayForecastTable", table);
    setIvar(host.controller, "_hourlyDial", make(brazent::kInterfaceImage));

    host.complication = make(brazent::kWeatherComplicationData);
    host.delegate = make("WeatherCompanionDataDelegate");
    // The delegate is given the complication the host also exposes. It has no temperature or label
    // yet, so a caller sets those.
    setIvar(host.delegate, "_complicationData", host.complication);
    return host;
}

} // namespace axhosts::wrist
