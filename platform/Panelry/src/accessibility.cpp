// Accessibility posts and the element walk.
#include <Panelry/accessibility.h>

#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>

namespace Panelry {
namespace {
// Main thread only.
std::vector<AccessibilityPost> &posts() {
    static std::vector<AccessibilityPost> list;
    return list;
}
const char *postName(AccessibilityNotification n) {
    switch (n) {
    case AccessibilityNotification::ScreenChanged:
        return "screen changed";
    case AccessibilityNotification::LayoutChanged:
        return "layout changed";
    case AccessibilityNotification::Announcement:
        return "announcement";
    }
    return "post";
}

// Depth-first walk that appends elements in subview order. A hidden view, or one with alpha below
// 0.01, cuts off its whole subtree.
void walk(View &view, std::vector<View *> &out) {
    if (view.isHidden() || view.alpha() < 0.01)
        return;
    auto elements = view.accessibilityElements();
    // A view that supplies its own element list stands in for its subtree: null entries are
    // dropped, and neither the view itself nor its subviews are visited.
    if (!elements.empty()) {
        for (auto &e : elements)
            if (e)
                out.push_back(e.get());
        return;
    }
    // An element is a leaf, so a button that is an element is reported once and a label inside it
    // is not.
    if (view.isAccessibilityElement()) {
        out.push_back(&view);
        return;
    }
    for (auto &child : view.subviews())
        walk(*child, out);
}
} // namespace

void accessibilityPost(AccessibilityNotification notification, const std::string &argument) {
    requireMainThread("AccessibilityPostNotification");
    posts().push_back({notification, argument});
    events::record("accessibility",
                   std::string(postName(notification)) + (argument.empty() ? "" : " " + argument));
}

std::vector<AccessibilityPost> accessibilityPosts() { return posts(); }

void clearAccessibilityPosts() { posts().clear(); }

std::vector<View *> accessibilityElementsUnder(View &root) {
    std::vector<View *> out;
    // A modal element hides its siblings.
    for (auto it = root.subviews().rbegin(); it != root.subviews().rend(); ++it)
        if ((*it)->accessibilityViewIsModal() && !(*it)->isHidden()) {
            // The search runs from the last subview to the first, so with two modal siblings the
            // later one wins. Only direct subviews of root are checked.
            walk(**it, out);
            return out;
        }
    walk(root, out);
    return out;
}

Rect accessibilityConvertToScreen(const View &view, Rect rect) {
    return view.convertRectToView(rect, nullptr);
}

Rect accessibilityConvertFromScreen(const View &view, Rect rect) {
    // Only the origin is converted; the size is carried over as it is.
    return Rect{view.convertPointFromView(rect.origin, nullptr), rect.size};
}

} // namespace Panelry
