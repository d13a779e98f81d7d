// The friends list of the wrist-messaging settings (installed when its bundle loads).
#include "bridge_ax.h"

#include <axrt/keys.h>
#include <axrt/message.h>

using axrt::Call;
using axrt::Value;

namespace {

// The cell's row in its nearest ancestor table, 0 outside one.
int64_t rowInTable(const Value &cell) {
    Value view = axrt::safeValueForKey(cell, "superview");
    for (int depth = 0; !view.isNil() && depth < 64; ++depth, view = axrt::safeValueForKey(view, "superview"))
        if (axrt::isKindOfClass(view, "PNLTableView")) {
            Value args[] = {cell};
            return axrt::safeIntegerForKey(axrt::safeSend(view, axrt::sel("indexPathForCell:"), args), "row");
        }
    return 0;
}

} // namespace

AX_SAFE_CATEGORY(VXRFriendCellAccessibility, "VXRFriendCell") {
    category.method("accessibilityValue", "@", [](const Call &c) {
        return bridge_ax::localized(Value("friend.position." + std::to_string(rowInTable(c.self))));
    });
}

// Carried with the bundle; no pass installs it.
AX_SAFE_CATEGORY(VXRSettingsControllerAccessibility, "VXRSettingsController") {}
