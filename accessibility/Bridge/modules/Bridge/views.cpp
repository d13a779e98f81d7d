// View walks the Bridge categories share.
#include "views.h"

#include <axrt/keys.h>
#include <axrt/message.h>

#include <Panelry/view.h>

namespace bridge_ax {

using axrt::Value;

namespace {

// A child is tested before its own subtree, and that whole subtree before the next sibling.
Value search(const Value &view, std::string_view className, int depth) {
    Value subviews = axrt::safeValueForKey(view, "subviews");
    axrt::ArrayStore *list = subviews.array();
    // The depth limit ends the walk in very deep trees: the starting view counts as 0.
    if (!list || depth > 32)
        return {};
    // Iterates over a copy, so a change to the subviews during the walk cannot invalidate the
    // loop.
    for (const Value &child : std::vector<Value>(list->items)) {
        if (axrt::isKindOfClass(child, className))
            return child;
        if (Value found = search(child, className, depth + 1); !found.isNil())
            return found;
    }
    return {};
}

} // namespace

Value reloadAfter(const axrt::Call &c) {
    Value made = c.callSuper();
    // Void methods give nil here, and the hook then goes to the receiver.
    axrt::send(made.isNil() ? c.self : made, "_accessibilityLoadAccessibilityInformation");
    return made;
}

Value firstDescendantOfClass(const Value &view, std::string_view className) {
    return search(view, className, 0);
}

void identify(const Value &owner, const char *key, const char *identifier) {
    axrt::send(axrt::safeValueForKey(owner, key), "setAccessibilityIdentifier:", identifier);
}

void headerFirst(const Value &owner, const char *key) {
    Value label = axrt::safeValueForKey(owner, key);
    // The existing traits are kept and the header bit is added to them.
    uint64_t traits = axrt::send(label, "accessibilityTraits").unsignedValue();
    axrt::send(label, "setAccessibilityTraits:", traits | Panelry::kTraitHeader);
    axrt::send(label, "_accessibilitySetBoolValue:forKey:", true, "AXIsFirstElement");
}

} // namespace bridge_ax
