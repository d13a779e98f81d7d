// A string drawn into an image labels the next button that image is set on: the companion
// application draws its button titles into images, so the button itself has no text.
#include "bridge_ax.h"

#include <axrt/associated.h>
#include <axrt/message.h>
#include <axrt/runtime.h>

#include <foundation/log.h>

using axrt::Call;
using axrt::Value;

namespace {

constexpr const char *kLastDrawnKey = "AXBridgeLastDrawnString";

Value stringClass() { return Value(axrt::AXSafeClassFromString("QOBString")); }

// QOBString(AXBridgePriv): the last drawn string, kept on the string class. Drawn texts are names and
// pairing codes, so the log says only how long one was.
[[maybe_unused]] const bool kPrivRegistered = axcommon::registerCategory(
    "QOBString", "AXBridgePriv",
    {{axrt::Side::Class, "_accessibilityLastDrawnString", "@",
      [](const Call &) { return axrt::associatedValue(stringClass(), kLastDrawnKey); }},
     {axrt::Side::Class, "_accessibilitySetLastDrawnString:", "v@", [](const Call &c) {
          platform::log::toSystemLog(platform::log::Level::Debug, "AXBridge",
                                     "setting last drawn string (" +
                                         std::to_string(c.arg(0).stringOr().size()) + " characters)");
          axrt::setAssociatedValue(stringClass(), kLastDrawnKey, c.arg(0), axrt::AssociationPolicy::Copy);
          return Value();
      }}});

} // namespace

AX_SAFE_CATEGORY(BridgeQOBStringAccessibility, "QOBString") {
    category.method("drawInRect:withAttributes:", "v{Rect}@", [](const Call &c) {
        c.callSuper();
        axrt::send(stringClass(), "_accessibilitySetLastDrawnString:", c.self);
        return Value();
    });
}

AX_SAFE_CATEGORY(BridgeUIButtonAccessibility, "UIButton") {
    category.method("setImage:forState:", "v@Q", [](const Call &c) {
        c.callSuper();
        Value last = axrt::send(stringClass(), "_accessibilityLastDrawnString");
        if (!last.stringOr().empty()) {
            axrt::send(c.self, "setAccessibilityLabel:", last);
            axrt::send(stringClass(), "_accessibilitySetLastDrawnString:", Value());
        }
        return Value();
    });
}
