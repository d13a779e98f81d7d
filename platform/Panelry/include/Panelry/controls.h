// Controls and simple views: control events with target actions, label, image view, button,
// switch, activity indicator, progress view, page control, blur and content-unavailable views.
//
// Invariants:
// - A control's actions run in the order they were added, for each event sent, on the main thread.
// - A label's accessibility label is its text unless a label was set; a switch answers the
//   button trait, the value "1"/"0" and its centre as activation point.
#pragma once

#include <Panelry/view.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Panelry {

// Control events (bit set).
using ControlEvents = unsigned;
inline constexpr ControlEvents kEventTouchDown = 1 << 0;
inline constexpr ControlEvents kEventTouchUpInside = 1 << 6;
inline constexpr ControlEvents kEventTouchUpOutside = 1 << 7;
inline constexpr ControlEvents kEventValueChanged = 1 << 12;
inline constexpr ControlEvents kEventPrimaryActionTriggered = 1 << 13;
inline constexpr ControlEvents kEventEditingDidBegin = 1 << 16;
inline constexpr ControlEvents kEventEditingChanged = 1 << 17;
inline constexpr ControlEvents kEventEditingDidEnd = 1 << 18;
inline constexpr ControlEvents kEventEditingDidEndOnExit = 1 << 19;

// Control states (bit set); Normal is 0.
using ControlState = unsigned;
inline constexpr ControlState kStateNormal = 0;
inline constexpr ControlState kStateHighlighted = 1 << 0;
inline constexpr ControlState kStateDisabled = 1 << 1;
inline constexpr ControlState kStateSelected = 1 << 2;

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

class Control : public View {
public:
    using Action = std::function<void(Control &sender)>;
    using View::View;
    std::string className() const override { return "Control"; }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool on);
    bool isSelected() const { return selected_; }
    void setSelected(bool on);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    ControlState state() const;

    void addTarget(Action action, ControlEvents events);
    // An action added for a target (any object, compared by identity) can be removed again by it.
    void addTarget(const void *target, Action action, ControlEvents events);
    // Removes the target's actions from these events (an action left with no event is dropped).
    void removeTarget(const void *target, ControlEvents events);
    void removeAllTargets() { targets_.clear(); }
    void sendActionsForControlEvents(ControlEvents events);
    AccessibilityTraits accessibilityTraits() const override;
    std::vector<std::string> dumpFacts() const override;

private:
    struct Target {
        Action action;
        ControlEvents events;
        const void *owner = nullptr;
    };
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    std::vector<Target> targets_;
};

class Label : public View {
public:
    using View::View;
    static std::shared_ptr<Label> make(std::string text = {});
    std::string className() const override { return "Label"; }

    const std::string &text() const { return text_; }
    void setText(std::string text);
    Font font() const { return font_; }
    void setFont(Font font);
    Color textColor() const { return textColor_; }
    void setTextColor(Color c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int n);
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double w);
    bool adjustsFontForContentSizeCategory() const { return adjustsFont_; }
    void setAdjustsFontForContentSizeCategory(bool on) { adjustsFont_ = on; }

    // Hooks a subclass overrides to inset or move the text.
    virtual Rect textRectForBounds(Rect bounds, int numberOfLines) const;
    virtual void drawTextInRect(GraphicsContext &context, Rect rect);

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void drawRect(GraphicsContext &context, Rect rect) override;
    bool isAccessibilityElement() const override;
    std::string accessibilityLabel() const override;
    AccessibilityTraits accessibilityTraits() const override;
    std::string displayedText() const override { return text_; }

private:
    std::string text_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    int numberOfLines_ = 1;
    double preferredMaxLayoutWidth_ = 0;
    bool adjustsFont_ = false;
};

class ImageView : public View {
public:
    using View::View;
    static std::shared_ptr<ImageView> make(ImageRef image = nullptr);
    std::string className() const override { return "ImageView"; }
    const ImageRef &image() const { return image_; }
    void setImage(ImageRef image);
    Size intrinsicContentSize() const override;
    void drawRect(GraphicsContext &context, Rect rect) override;
    std::vector<std::string> dumpFacts() const override;

private:
    ImageRef image_;
};

enum class ButtonType {
    Custom = 0,
    System = 1,
    DetailDisclosure = 2,
    InfoLight = 3,
    InfoDark = 4,
    ContactAdd = 5
};

class Button : public Control {
public:
    using Control::Control;
    static std::shared_ptr<Button> make(ButtonType type = ButtonType::System, std::string title = {});
    std::string className() const override { return "Button"; }

    ButtonType buttonType() const { return type_; }
    // The title for a state; a state without its own falls back to the normal state's.
    std::string titleForState(ControlState state) const;
    void setTitle(std::string title, ControlState state = kStateNormal);
    std::string currentTitle() const { return titleForState(state()); }
    ImageRef imageForState(ControlState state) const;
    void setImage(ImageRef image, ControlState state = kStateNormal);
    // The image behind the title, with the same fallback to the normal state.
    ImageRef backgroundImageForState(ControlState state) const;
    void setBackgroundImage(ImageRef image, ControlState state = kStateNormal);
    const std::shared_ptr<Label> &titleLabel() const { return titleLabel_; }

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    bool isAccessibilityElement() const override { return accessibilityElementSetting().value_or(true); }
    std::string accessibilityLabel() const override;
    std::string displayedText() const override { return currentTitle(); }

private:
    ButtonType type_ = ButtonType::System;
    std::map<ControlState, std::string> titles_;
    std::map<ControlState, ImageRef> images_;
    std::map<ControlState, ImageRef> backgroundImages_;
    std::shared_ptr<Label> titleLabel_ = std::make_shared<Label>();
};

class Switch : public Control {
public:
    using Control::Control;
    std::string className() const override { return "Switch"; }
    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    // A person's flip: changes the value and sends value-changed.
    void toggle();
    Size intrinsicContentSize() const override { return {51, 31}; }
    bool isAccessibilityElement() const override { return accessibilityElementSetting().value_or(true); }
    AccessibilityTraits accessibilityTraits() const override;
    std::string accessibilityValue() const override { return on_ ? "1" : "0"; }
    Point accessibilityActivationPoint() const override;
    std::vector<std::string> dumpFacts() const override;

private:
    bool on_ = false;
};

class ActivityIndicatorView : public View {
public:
    // Stopped, and so hidden, until it starts animating.
    explicit ActivityIndicatorView(Rect frame = {}) : View(frame) { setHidden(true); }
    std::string className() const override { return "ActivityIndicatorView"; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);
    int style() const { return style_; }
    void setStyle(int style) { style_ = style; }
    std::vector<std::string> dumpFacts() const override;

private:
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    int style_ = 0;
};

class ProgressView : public View {
public:
    using View::View;
    std::string className() const override { return "ProgressView"; }
    float progress() const { return progress_; }
    void setProgress(float p, bool animated = false);
    // Whether the last change was asked animated.
    bool lastChangeAnimated() const { return lastAnimated_; }
    AccessibilityTraits accessibilityTraits() const override { return kTraitUpdatesFrequently; }
    std::string accessibilityValue() const override;
    std::vector<std::string> dumpFacts() const override;

private:
    float progress_ = 0;
    bool lastAnimated_ = false;
};

class PageControl : public Control {
public:
    using Control::Control;
    std::string className() const override { return "PageControl"; }
    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int n);
    int currentPage() const { return current_; }
    void setCurrentPage(int page);
    AccessibilityTraits accessibilityTraits() const override { return kTraitAdjustable; }
    void accessibilityIncrement() override;
    void accessibilityDecrement() override;
    std::vector<std::string> dumpFacts() const override;

private:
    int pages_ = 0;
    int current_ = 0;
};

// The blur laid over content (style 0 extra light, 1 light, 2 dark).
class VisualEffectView : public View {
public:
    explicit VisualEffectView(int blurStyle, Rect frame = {}) : View(frame), style_(blurStyle) {}
    std::string className() const override { return "VisualEffectView"; }
    int blurStyle() const { return style_; }
    const ViewRef &contentView() const { return content_; }
    std::vector<std::string> dumpFacts() const override;

private:
    int style_;
    ViewRef content_ = View::make();
};

// The button, when given a title, is a Button subview a person (or the driver) taps by its title;
// its action runs on each tap.
class ContentUnavailableView : public View {
public:
    using View::View;
    std::string className() const override { return "ContentUnavailableView"; }
    void setConfiguration(std::string text, std::string secondaryText, std::string imageName);
    const std::string &text() const { return text_; }
    const std::string &secondaryText() const { return secondary_; }
    const std::string &imageName() const { return imageName_; }
    // An empty title removes the button.
    void setButton(std::string title, std::function<void()> action);
    std::string buttonTitle() const;
    const std::shared_ptr<Button> &button() const { return button_; }
    std::string displayedText() const override { return text_; }
    std::vector<std::string> dumpFacts() const override;

private:
    std::string text_;
    std::string secondary_;
    std::string imageName_;
    std::shared_ptr<Button> button_;
};

} // namespace Panelry
