// View: the node of the screen tree. It keeps geometry, ordered subviews, the properties a person
// sees (hidden, alpha, colours, layer decoration), interaction flags, gesture recognisers, layout
// and display passes, touches and the view side of accessibility.
//
// Invariants:
// - A view has at most one superview; adding it elsewhere removes it from the old one first.
// - Subviews are ordered back to front; hit testing visits them front to back and skips hidden,
//   non-interactive and nearly transparent (alpha < 0.01) views together with their subviews.
// - Every mutating call checks the main thread (requireMainThread).
// - Each accessibility accessor is one virtual call, so a subclass (or a wrapper) can answer it.
#pragma once

#include <Panelry/accessibility_path.h>
#include <Panelry/geometry.h>
#include <Panelry/graphics.h>
#include <Panelry/layer.h>
#include <Panelry/runtime_peer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Panelry {

class View;
class ViewController;
class Window;
class GestureRecognizer;
class LayoutConstraint;
using ViewRef = std::shared_ptr<View>;
using ConstraintRef = std::shared_ptr<LayoutConstraint>;

// Accessibility traits (bit set).
using AccessibilityTraits = uint64_t;
inline constexpr AccessibilityTraits kTraitNone = 0;
inline constexpr AccessibilityTraits kTraitButton = 1ull << 0;
inline constexpr AccessibilityTraits kTraitLink = 1ull << 1;
inline constexpr AccessibilityTraits kTraitImage = 1ull << 2;
inline constexpr AccessibilityTraits kTraitSelected = 1ull << 3;
inline constexpr AccessibilityTraits kTraitStaticText = 1ull << 6;
inline constexpr AccessibilityTraits kTraitNotEnabled = 1ull << 8;
inline constexpr AccessibilityTraits kTraitUpdatesFrequently = 1ull << 9;
inline constexpr AccessibilityTraits kTraitAdjustable = 1ull << 12;
inline constexpr AccessibilityTraits kTraitHeader = 1ull << 16;
inline constexpr AccessibilityTraits kTraitBackButton = 1ull << 27;
inline constexpr AccessibilityTraits kTraitPicker = 1ull << 40;

// Autoresizing mask bits (kept, not applied).
inline constexpr unsigned kAutoresizingFlexibleWidth = 1 << 1;
inline constexpr unsigned kAutoresizingFlexibleHeight = 1 << 4;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

struct Touch {
    int identifier = 0;
    Point location; // window coordinates
    Point previousLocation;
    TouchPhase phase = TouchPhase::Began;
    int tapCount = 1;
    std::weak_ptr<View> view; // the view where the touch began
    Point locationInView(const View &v) const;
};

// A touch event, or a press (pressType >= 0) such as the remote's select press (101).
struct Event {
    std::vector<Touch> allTouches;
    int pressType = -1;
};

struct LayerStyle {
    double borderWidth = 0;
    Color borderColor = Color::black();
    double cornerRadius = 0;
    bool masksToBounds = false;
    Color shadowColor = Color::black();
    double shadowOpacity = 0;
    double shadowRadius = 3;
    Size shadowOffset{0, -3};
    bool operator==(const LayerStyle &) const = default;
};

// A tilt-driven motion effect, recorded (the toolkit has no tilt): the key path it moves ("center.x")
// along one tilt axis (0 horizontal, 1 vertical) between two relative values.
struct InterpolatingMotionEffect {
    std::string keyPath;
    int type = 0;
    double minimumRelativeValue = 0;
    double maximumRelativeValue = 0;
    bool operator==(const InterpolatingMotionEffect &) const = default;
};
using MotionEffectGroup = std::vector<InterpolatingMotionEffect>;

class View : public std::enable_shared_from_this<View>, public RuntimePeerSlot {
public:
    static ViewRef make(Rect frame = {}) { return std::make_shared<View>(frame); }
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    // The class name a person (or the driver) sees; subclasses answer their own.
    virtual std::string className() const { return "View"; }

    // ---- Geometry ----
    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    Rect bounds() const { return Rect{boundsOrigin_, frame_.size}; }
    void setBoundsOrigin(Point origin);
    Point center() const { return frame_.center(); }
    void setCenter(Point c);
    Point convertPointToView(Point p, const View *other) const;   // other nullptr: window
    Point convertPointFromView(Point p, const View *other) const; // other nullptr: window
    Rect convertRectToView(Rect r, const View *other) const;
    Rect frameInWindow() const { return convertRectToView(bounds(), nullptr); }

    // ---- Tree ----
    View *superview() const { return superview_; }
    const std::vector<ViewRef> &subviews() const { return subviews_; }
    // Overridable: a container may route its own additions (View::addSubview always adds).
    virtual void addSubview(const ViewRef &view);
    void insertSubviewAt(const ViewRef &view, size_t index);
    void removeFromSuperview();
    void bringSubviewToFront(const View &view);
    bool isDescendantOf(const View &ancestor) const;
    // The window at the root of the tree, or nullptr.
    virtual Window *window() const;
    ViewRef viewWithTag(int tag);
    // Called on the superview before `subview` leaves it.
    virtual void willRemoveSubview(View &subview) { (void)subview; }
    virtual void didAddSubview(View &subview) { (void)subview; }
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}

    // ---- Appearance ----
    int tag() const { return tag_; }
    void setTag(int tag);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    double alpha() const { return alpha_; }
    virtual void setAlpha(double alpha);
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    // The tint: this view's own or inherited from the nearest ancestor that has one.
    Color tintColor() const;
    void setTintColor(std::optional<Color> color);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool on);
    // Whether the view fills its whole bounds (the default); recorded and dumped, never drawn.
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool on) { opaque_ = on; }
    const LayerStyle &layer() const { return layer_; }
    LayerStyle &mutableLayer();
    // The layer tree under the view (made on first use; its frame is the view's).
    const LayerRef &rootLayer() const;
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask);
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on);

    // ---- Interaction ----
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool on);
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool on);
    virtual bool pointInside(Point p) const { return bounds().contains(p); }
    // The deepest view under p (p in this view's coordinates), or nullptr.
    virtual View *hitTest(Point p);
    virtual void touchesBegan(const std::vector<Touch> &touches, const Event &event);
    virtual void touchesMoved(const std::vector<Touch> &touches, const Event &event);
    virtual void touchesEnded(const std::vector<Touch> &touches, const Event &event);
    virtual void touchesCancelled(const std::vector<Touch> &touches, const Event &event);
    virtual void pressesEnded(int pressType) { (void)pressType; }
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer> &recognizer);
    void removeGestureRecognizer(const GestureRecognizer &recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>> &gestureRecognizers() const { return recognizers_; }
    void addMotionEffect(MotionEffectGroup group) { motionEffects_.push_back(std::move(group)); }
    const std::vector<MotionEffectGroup> &motionEffects() const { return motionEffects_; }

    // ---- Responder ----
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // ---- Layout and display ----
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Runs the layout pass of this view (constraints, then layoutSubviews) and of its subviews.
    void layoutIfNeeded();
    virtual void layoutSubviews();
    void setNeedsDisplay() { needsDisplay_ = true; }
    bool needsDisplay() const { return needsDisplay_; }
    // Draws this view and its visible subviews into the context, clearing needsDisplay.
    void displayIfNeeded(GraphicsContext &context);
    virtual void drawRect(GraphicsContext &context, Rect rect);
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();
    // (-1, -1) when the view has no intrinsic size.
    virtual Size intrinsicContentSize() const { return {-1, -1}; }
    // A blank image of the view's size (the toolkit draws nothing).
    ImageRef snapshot() const;
    // Constraints held by this view (laid out by its layout pass).
    void addConstraint(const ConstraintRef &constraint);
    void addConstraints(const std::vector<ConstraintRef> &constraints);
    void removeConstraint(const LayoutConstraint &constraint);
    void removeAllConstraints();
    const std::vector<ConstraintRef> &constraints() const { return constraints_; }
    void setNeedsUpdateConstraints() { needsUpdateConstraints_ = true; }
    virtual void updateConstraints() {}
    float contentCompressionResistancePriority(int axis) const { return compression_[axis & 1]; }
    void setContentCompressionResistancePriority(float priority, int axis) {
        compression_[axis & 1] = priority;
    }

    // ---- Accessibility (view side) ----
    virtual bool isAccessibilityElement() const { return accessibilityElement_.value_or(false); }
    void setIsAccessibilityElement(bool on) { accessibilityElement_ = on; }
    // What was set (none: the class's default answers).
    const std::optional<bool> &accessibilityElementSetting() const { return accessibilityElement_; }
    // The label a person hears: the user-set one, else the view's own default.
    virtual std::string accessibilityLabel() const { return accessibilityLabel_.value_or(""); }
    void setAccessibilityLabel(std::optional<std::string> label) { accessibilityLabel_ = std::move(label); }
    const std::optional<std::string> &userAccessibilityLabel() const { return accessibilityLabel_; }
    // The label given to this view beyond its class's default: the one set, or (in a subclass that
    // answers through a runtime) an override's answer. What the dump shows.
    virtual std::optional<std::string> assignedAccessibilityLabel() const { return accessibilityLabel_; }
    virtual std::string accessibilityValue() const { return accessibilityValue_; }
    void setAccessibilityValue(std::string value) { accessibilityValue_ = std::move(value); }
    virtual std::string accessibilityHint() const { return accessibilityHint_; }
    void setAccessibilityHint(std::string hint) { accessibilityHint_ = std::move(hint); }
    virtual AccessibilityTraits accessibilityTraits() const { return accessibilityTraits_; }
    void setAccessibilityTraits(AccessibilityTraits traits) { accessibilityTraits_ = traits; }
    const std::string &accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string identifier) {
        accessibilityIdentifier_ = std::move(identifier);
    }
    // Screen coordinates (the window's, the toolkit has one screen): the frame set, else the view's.
    virtual Rect accessibilityFrame() const;
    void setAccessibilityFrame(std::optional<Rect> frame) { accessibilityFrame_ = frame; }
    const std::optional<Rect> &explicitAccessibilityFrame() const { return accessibilityFrame_; }
    virtual Point accessibilityActivationPoint() const;
    // The shape the element is reached by, in screen coordinates (none: its frame).
    virtual std::optional<AccessibilityPath> accessibilityPath() const { return accessibilityPath_; }
    void setAccessibilityPath(std::optional<AccessibilityPath> path) { accessibilityPath_ = std::move(path); }
    // Elements exposed in place of the subviews (empty: the subviews).
    virtual std::vector<ViewRef> accessibilityElements() const { return accessibilityElements_; }
    void setAccessibilityElements(std::vector<ViewRef> elements) {
        accessibilityElements_ = std::move(elements);
    }
    // The container set, else the superview.
    virtual View *accessibilityContainer() const;
    void setAccessibilityContainer(std::weak_ptr<View> container) {
        accessibilityContainer_ = std::move(container);
        hasContainer_ = true;
    }
    virtual bool accessibilityViewIsModal() const { return accessibilityModal_; }
    void setAccessibilityViewIsModal(bool on) { accessibilityModal_ = on; }
    virtual void accessibilityIncrement() {}
    virtual void accessibilityDecrement() {}
    virtual bool accessibilityActivate() { return false; }
    virtual void accessibilityElementDidBecomeFocused() {}
    virtual void accessibilityElementDidLoseFocus() {}

    // ---- Reading back ----
    // The visible text of the view (label text, button title, field text), or empty.
    virtual std::string displayedText() const { return {}; }
    // Extra "key=value" facts the dump shows for this view (state a person can see).
    virtual std::vector<std::string> dumpFacts() const;

    // The controller whose view this is, or nullptr.
    ViewController *owningViewController() const { return controller_; }

protected:
    virtual void didChangeFrame() {}

private:
    friend class ViewController;
    void detachFromSuperview();
    void runLayoutPass();

    Rect frame_;
    Point boundsOrigin_;
    View *superview_ = nullptr;
    std::vector<ViewRef> subviews_;
    int tag_ = 0;
    bool hidden_ = false;
    bool opaque_ = true;
    double alpha_ = 1;
    std::optional<Color> backgroundColor_;
    std::optional<Color> tintColor_;
    bool clipsToBounds_ = false;
    LayerStyle layer_;
    unsigned autoresizingMask_ = 0;
    bool translatesMask_ = true;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    bool needsUpdateConstraints_ = true;
    float compression_[2] = {750, 750};
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::vector<MotionEffectGroup> motionEffects_;
    std::vector<ConstraintRef> constraints_;

    std::optional<bool> accessibilityElement_;
    std::optional<std::string> accessibilityLabel_;
    std::string accessibilityValue_;
    std::string accessibilityHint_;
    AccessibilityTraits accessibilityTraits_ = kTraitNone;
    std::string accessibilityIdentifier_;
    std::vector<ViewRef> accessibilityElements_;
    bool accessibilityModal_ = false;
    std::optional<Rect> accessibilityFrame_;
    std::optional<AccessibilityPath> accessibilityPath_;
    std::weak_ptr<View> accessibilityContainer_;
    bool hasContainer_ = false;
    mutable LayerRef rootLayer_;
    ViewController *controller_ = nullptr;
};

// The responder that holds keyboard focus, process-wide (nullptr when none).
View *firstResponder();

} // namespace Panelry
