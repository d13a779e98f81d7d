// Accessibility elements outside the view tree.
#include <Panelry/accessibility_element.h>

namespace Panelry {

AccessibilityElement::AccessibilityElement(std::weak_ptr<View> container) {
    setAccessibilityContainer(std::move(container));
}

std::shared_ptr<AccessibilityElement> AccessibilityElement::make(std::weak_ptr<View> container) {
    return std::make_shared<AccessibilityElement>(std::move(container));
}

Rect AccessibilityElement::accessibilityFrame() const {
    // An element lies in no tree: its own frame means nothing on the screen.
    if (explicitAccessibilityFrame())
        return *explicitAccessibilityFrame();
    if (auto d = delegate_.lock())
        if (auto frame = d->accessibilityFrameForElement(*this))
            return *frame;
    return {};
}

std::string AccessibilityElement::accessibilityLabel() const {
    if (userAccessibilityLabel())
        return *userAccessibilityLabel();
    if (auto d = delegate_.lock())
        if (auto label = d->accessibilityLabelForElement(*this))
            return *label;
    return {};
}

} // namespace Panelry
