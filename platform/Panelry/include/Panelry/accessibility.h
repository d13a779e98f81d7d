// Accessibility posts (layout changed, screen changed, announcement), recorded in order, and the
// element walk the driver and tests use.
//
// Invariants: posts are recorded on the main thread; an announcement keeps its text exactly.
#pragma once

#include <Panelry/view.h>

#include <string>
#include <vector>

namespace Panelry {

enum class AccessibilityNotification { ScreenChanged = 1000, LayoutChanged = 1001, Announcement = 1008 };

struct AccessibilityPost {
    AccessibilityNotification notification;
    std::string argument; // the announcement text, or the focused element's label
};

void accessibilityPost(AccessibilityNotification notification, const std::string &argument = {});
std::vector<AccessibilityPost> accessibilityPosts();
void clearAccessibilityPosts();

// The elements a person reaches under `root`, in order: elements list first, else accessibility
// elements among visible subviews, front of tree order.
std::vector<View *> accessibilityElementsUnder(View &root);
// The toolkit's own accessibility texts, from its table "Accessibility" in the device's first
// language that has one (English otherwise), such as "activity.indicator.inprogress.label"; a key the
// table lacks reads as itself.
std::string toolkitAccessibilityString(std::string_view key);

// The accessibility path of a view's frame, in screen coordinates, and back.
Rect accessibilityConvertToScreen(const View &view, Rect rect);
Rect accessibilityConvertFromScreen(const View &view, Rect rect);

} // namespace Panelry
