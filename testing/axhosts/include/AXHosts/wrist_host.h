// Host fixtures of the wrist extensions and the wrist-application framework: what the Brazent,
// Stocks-Brazent-Extension and Weather-Brazent-Extension bundles find in their hosts beyond what they
// declare (the framework's classes are the platform's own, from BrazentFramework).
//
// Invariants: main thread; every object is made through the runtime, so installed categories answer.
#pragma once

#include <axrt/value.h>

#include <foundation/result.h>

#include <axrt/runtime.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace axhosts::wrist {

// A stock complication whose price text object speaks `priceLabel` (nil: no label).
axrt::Value stockComplication(const std::string &symbol, const axrt::Value &priceLabel);
// A weather complication labelled `label` (nil: no label).
axrt::Value weatherComplication(const std::string &temperature, const axrt::Value &label);

// The archive of complication data, and the object read back from it.
platform::Result<axrt::Value> roundTrip(const axrt::Value &complicationData);

// ---- The stocks extension ----

// The bases of the stocks skeleton's classes (the controllers are the framework's).
std::map<std::string, std::string> stocksBases();

// The host classes' members that the bundle reads without declaring them: both screens'
// `chartUpdater:didReceiveStockChartData:` (the protocol's required method), the detail screen's
// `chartInterval`, the glance's `selectedStock`, the stock graph's
// `accessibilityChartImageRegionsForStockChart` (the graph's `_regions`) and, with
// `marketCapLabel`, the stock's `_accessibilityLabelWithMarketCap:` (its label, then "market cap"
// and its `marketcap` when asked YES, "price only" when NO). Call after the skeleton is defined.
void addStocksMembers(axrt::Runtime &runtime, bool marketCapLabel = true);

// A Stock labelled `label` whose variables are set as given ("_open", "_changeIsZero", ...).
axrt::Value makeStock(const axrt::Value &label,
                      const std::vector<std::pair<std::string, axrt::Value>> &ivars = {});

struct StocksHost {
    axrt::Value manager; // StockManager, the shared one, listing the stocks
    axrt::Value list;    // StocksTableInterfaceController with its table of rows
    axrt::Value glance;  // GlanceInterfaceController
    axrt::Value info;    // StockInfoInterfaceController
    axrt::Value graph;   // the StockGraphView behind both chart views
};

// The extension's screens over `stocks` (the first is the selected one); every interface object is
// the framework's; the graph answers two regions.
StocksHost buildStocksHost(const std::vector<axrt::Value> &stocks);

// ---- The weather extension ----

// The bases of the weather skeleton's classes (the controller is the framework's).
std::map<std::string, std::string> weatherBases();

// What the extension's classes do beyond answering variables, and the members the bundle reads
// undeclared. Declared methods are given their host behaviour only where the skeleton has them:
// the city's outer images (a new image view each) and centre images (a label reading "21°" for the
// condition, image views otherwise), its dial image (a new object), the hourly view's initialiser
// and its setHour:minutes:outerViews:centerView: (keeps the views and lays them out: the centre at
// (60, 60, 40, 40), outer position k at (100 + 80 sin(30k°), 100 - 80 cos(30k°)) - 10, 20 by 20).
// Added: the city's `hourlyForecasts`, HourlyForecast's `eventType` and +TimeValueFromString:
// ("hh:mm" as hhmm), the controller's `getScreenType`, WeatherPreferences (sharedPreferences,
// isCelsius). Call after the skeleton is defined.
void addWeatherMembers(axrt::Runtime &runtime);
void setWantsCelsius(bool celsius);

axrt::Value hourlyForecast(const std::string &time, int conditionCode, float percentPrecipitation,
                           const std::string &detail, int eventType = 0);
// Hourly forecasts every hour from `firstHour` (a forecast's time "hh:00"), `count` of them.
std::vector<axrt::Value> hourlyForecasts(int firstHour, int count);
axrt::Value dayForecast(const std::string &high, const std::string &low, unsigned icon);

struct WeatherHost {
    axrt::Value controller; // WeatherCompanionCityController over the manager's first city
    axrt::Value manager;    // WeatherCompanionUpdateManager
    axrt::Value city;       // City "Cupertino", 21, code 32, a first day 25/12
    axrt::Value delegate;   // WeatherCompanionDataDelegate with its complication data
    axrt::Value complication;
};
// The city screen with a ten-day table of `tenDayRows` rows.
WeatherHost buildWeatherHost(int tenDayRows = 3);

} // namespace axhosts::wrist
