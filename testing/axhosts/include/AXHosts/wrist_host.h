// Host fixtures of the wrist extensions and the wrist-application framework: what the Brazent,
// Stocks-Brazent-Extension and Weather-Brazent-Extension bundles find in their hosts beyond what they
// declare (the framework's classes are the platform's own, from BrazentFramework).
//
// Invariants: main thread; every object is made through the runtime, so installed categories answer.
#pragma once

#include <axrt/value.h>

#include <foundation/result.h>

#include <axrt/runtime.h>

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

} // namespace axhosts::wrist
