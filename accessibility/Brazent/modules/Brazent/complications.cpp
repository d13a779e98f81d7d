// Complication data archived with their accessibility labels, so that the wrist can speak a
// complication it only receives as data. The label goes after the host's own fields; a missing
// label is written as no object (the archive's null marker), which reads back as nil.
#include "brazent_ax.h"

#include <axrt/keys.h>
#include <axrt/message.h>

using axrt::Call;
using axrt::Value;

AX_SAFE_CATEGORY(JRXWeatherComplicationDataAccessibility, "JRXWeatherComplicationData") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClass("JRXWeatherComplicationData");
        m.validateClassConformsToProtocol("JRXWeatherComplicationData", "QOBSecureCoding");
    });
    category.method("encodeWithCoder:", "v@", [](const Call &c) {
        c.callSuper();
        axrt::send(c.arg(0), "encodeObject:forKey:", axrt::safeSend(c.self, axrt::sel("accessibilityLabel")),
                   brazent_ax::kWeatherLabelKey);
        return Value();
    });
}

AX_SAFE_CATEGORY(JRXStockComplicationDataAccessibility, "JRXStockComplicationData") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClass("JRXStockComplicationData");
        m.validateClassConformsToProtocol("JRXStockComplicationData", "QOBSecureCoding");
        m.validateClassHasInstanceMethodWithFullSignature("JRXStockComplicationData", "priceText", {"@"});
    });
    category.method("encodeWithCoder:", "v@", [](const Call &c) {
        c.callSuper();
        Value price = axrt::safeValueForKey(c.self, "priceText");
        axrt::send(c.arg(0), "encodeObject:forKey:", axrt::safeSend(price, axrt::sel("accessibilityLabel")),
                   brazent_ax::kStockLabelKey);
        return Value();
    });
}
