// Gesture recognisers (tap, pan) and the touch router that feeds them and the views.
//
// Invariants:
// - Touches stay with the view where they began. Recognisers run from the hit view outwards, in
//   the order added; the first to begin wins, cancels the view's touches and fails the others.
// - A tap ends within 10 points of its start with the required touch count; a pan begins after
//   10 points of movement with a touch count inside its range.
// - Press type 101 reaches tap recognisers that allow it.
#pragma once

#include <Panelry/view.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Panelry {

enum class GestureState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer &)>;
    explicit GestureRecognizer(Action action) : action_(std::move(action)) {}
    virtual ~GestureRecognizer() = default;
    virtual std::string className() const = 0;

    GestureState state() const { return state_; }
    View *view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool cancelsTouchesInView() const { return cancelsTouches_; }
    void setCancelsTouchesInView(bool on) { cancelsTouches_ = on; }
    // The centroid of the touches, in the given view's coordinates (window when nullptr); once
    // they all lifted, where they lifted (so a tap's action reads where it happened).
    Point locationInView(const View *view) const;
    size_t numberOfTouches() const { return touches_.size(); }

    // ---- Fed by the router ----
    virtual void touchesBegan(const std::vector<Touch> &touches) = 0;
    virtual void touchesMoved(const std::vector<Touch> &touches) = 0;
    virtual void touchesEnded(const std::vector<Touch> &touches) = 0;
    virtual void touchesCancelled(const std::vector<Touch> &touches);
    virtual bool acceptsPress(int pressType) const {
        (void)pressType;
        return false;
    }
    virtual void press(int pressType) { (void)pressType; }
    void reset();
    void fail() { setState(GestureState::Failed); }

protected:
    friend class View;
    void attach(View *view) { view_ = view; }
    void setState(GestureState state);
    void track(const std::vector<Touch> &touches, bool ending);
    std::map<int, Touch> touches_;
    std::map<int, Point> starts_;

private:
    Point lifted_;
    Action action_;
    View *view_ = nullptr;
    GestureState state_ = GestureState::Possible;
    bool enabled_ = true;
    bool cancelsTouches_ = true;
};
using RecognizerRef = std::shared_ptr<GestureRecognizer>;

class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::string className() const override { return "TapGestureRecognizer"; }
    int numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(int n) { taps_ = n; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n; }
    // Press types (such as 101, the select press) this tap answers.
    void setAllowedPressTypes(std::vector<int> types) { pressTypes_ = std::move(types); }
    void touchesBegan(const std::vector<Touch> &touches) override;
    void touchesMoved(const std::vector<Touch> &touches) override;
    void touchesEnded(const std::vector<Touch> &touches) override;
    bool acceptsPress(int pressType) const override;
    void press(int pressType) override;

private:
    int taps_ = 1;
    int touchesRequired_ = 1;
    size_t maxTouches_ = 0;
    std::vector<int> pressTypes_;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::string className() const override { return "PanGestureRecognizer"; }
    int minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(int n) { minTouches_ = n; }
    int maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(int n) { maxTouches_ = n; }
    // Movement since the pan began, in the given view's coordinates.
    Point translationInView(const View *view) const;
    void setTranslation(Point t) { base_ = centroid(), offset_ = t; }
    void touchesBegan(const std::vector<Touch> &touches) override;
    void touchesMoved(const std::vector<Touch> &touches) override;
    void touchesEnded(const std::vector<Touch> &touches) override;

private:
    Point centroid() const;
    int minTouches_ = 1;
    int maxTouches_ = 1 << 30;
    Point base_;
    Point offset_;
    Point last_; // the centroid when the last touch lifted
};

// Delivers touches to a window: hit testing, recognisers, then the views.
class TouchRouter {
public:
    // One touch event: the phase applies to each (identifier, window location) given.
    void send(View &root, TouchPhase phase, const std::vector<std::pair<int, Point>> &touches);
    // A press (such as 101) on the view that holds focus, or the hit view at `at`.
    void press(View &root, int pressType, Point at);

private:
    struct Active {
        std::weak_ptr<View> view;
        Touch touch;
    };
    std::vector<RecognizerRef> recognizersFor(View *view) const;
    std::map<int, Active> active_;
    std::vector<RecognizerRef> candidates_;
    RecognizerRef winner_;
    bool viewCancelled_ = false;
};

} // namespace Panelry
