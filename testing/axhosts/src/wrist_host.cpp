// Host fixtures of the wrist extensions.
#include <AXHosts/wrist_host.h>

#include <Brazent/Brazent.h>

#include <axrt/coder.h>
#include <axrt/message.h>
#include <axrt/runtime.h>

namespace axhosts::wrist {

namespace {

using axrt::Value;

Value make(const char *cls) { return axrt::send(Value(axrt::AXSafeClassFromString(cls)), "new"); }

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

} // namespace axhosts::wrist
