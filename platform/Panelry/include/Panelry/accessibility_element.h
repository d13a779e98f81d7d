// Accessibility elements: things a person reaches that are no view of the tree (a slice of a chart,
// a region of an image). An element is a view outside the tree: it has a container (the view that
// made it) and may have a delegate that it asks for its frame and label.
//
// Invariants:
// - An element is an accessibility element unless set otherwise, and is never hit-tested or drawn.
// - Its frame is in screen coordinates: the one set, else the delegate's answer, else empty. Its
//   label is the one set, else the delegate's answer, else empty.
// - The delegate is held weakly: a delegate that is gone answers nothing.
#pragma once

#include <Panelry/view.h>

#include <memory>
#include <optional>
#include <string>

namespace Panelry {

class AccessibilityElement;

class AccessibilityElementDelegate {
public:
    virtual ~AccessibilityElementDelegate() = default;
    virtual std::optional<Rect> accessibilityFrameForElement(const AccessibilityElement &element) {
        (void)element;
        return std::nullopt;
    }
    virtual std::optional<std::string> accessibilityLabelForElement(const AccessibilityElement &element) {
        (void)element;
        return std::nullopt;
    }
};

class AccessibilityElement : public View {
public:
    explicit AccessibilityElement(std::weak_ptr<View> container = {});
    static std::shared_ptr<AccessibilityElement> make(std::weak_ptr<View> container = {});
    std::string className() const override { return "AccessibilityElement"; }

    void setDelegate(std::weak_ptr<AccessibilityElementDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<AccessibilityElementDelegate> delegate() const { return delegate_.lock(); }

    bool isAccessibilityElement() const override { return accessibilityElementSetting().value_or(true); }
    Rect accessibilityFrame() const override;
    std::string accessibilityLabel() const override;
    View *hitTest(Point p) override {
        (void)p;
        return nullptr;
    }

private:
    std::weak_ptr<AccessibilityElementDelegate> delegate_;
};

} // namespace Panelry
