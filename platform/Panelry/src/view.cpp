// View: tree, geometry, appearance, hit testing, layout and display passes, responder state.
#include <Panelry/view.h>

#include <Panelry/application.h>
#include <Panelry/gesture.h>
#include <Panelry/layout.h>
#include <Panelry/main_thread.h>

#include <algorithm>

namespace Panelry {
namespace {
// Implements a tree of views in which parents share ownership of their children and children point
// back with plain pointers. Coordinate conversion and window lookup climb that tree, while hit
// testing, layout and display go down it. Changes raise flags that later passes lower,
// layoutIfNeeded() being the one that acts on them. This one pointer, shared by all views, names
// the first responder; it owns nothing, so destroying or detaching a view has to clear it.
View *currentFirstResponder = nullptr;
} // namespace

View *firstResponder() { return currentFirstResponder; }

Point Touch::locationInView(const View &v) const { return v.convertPointFromView(location, nullptr); }

View::View(Rect frame) : frame_(frame) {}

// Children and the root layer are shared and may outlive this view, so their plain pointers back
// to it are cleared here, as is the first responder.
View::~View() {
    if (currentFirstResponder == this)
        currentFirstResponder = nullptr;
    if (rootLayer_)
        rootLayer_->view_ = nullptr;
    for (auto &child : subviews_)
        child->superview_ = nullptr;
}

void View::setFrame(Rect frame) {
    requireMainThread("-[View setFrame:]");
    if (frame == frame_)
        return;
    // A move alone keeps the inner layout valid, so only a new size asks for a pass;
    // didChangeFrame() hears of both.
    bool resized = frame.size != frame_.size;
    frame_ = frame;
    if (resized)
        needsLayout_ = true;
    didChangeFrame();
}

void View::setBoundsOrigin(Point origin) {
    requireMainThread("-[View setBounds:]");
    boundsOrigin_ = origin;
}

void View::setCenter(Point c) {
    // The size stays and the origin is derived: centre (50, 40) with a 20 by 10 frame gives origin
    // (40, 35).
    setFrame(Rect{{c.x - frame_.width() / 2, c.y - frame_.height() / 2}, frame_.size});
}

Point View::convertPointToView(Point p, const View *other) const {
    // Up to the window coordinates, then down into the other view.
    Point w = p;
    for (const View *v = this; v; v = v->superview_) {
        // A window at the root ends the climb before its own frame is added, which makes the
        // result window coordinates. A detached root of another type does add its frame.
        if (!v->superview_ && dynamic_cast<const Window *>(v))
            break;
        // With frame origin (10, 20) and bounds origin (0, 100), the point (5, 105) becomes (15,
        // 25) in the superview.
        w.x += v->frame_.origin.x - v->boundsOrigin_.x;
        w.y += v->frame_.origin.y - v->boundsOrigin_.y;
    }
    if (!other)
        return w;
    return other->convertPointFromView(w, nullptr);
}

Point View::convertPointFromView(Point p, const View *other) const {
    Point w = other ? other->convertPointToView(p, nullptr) : p;
    // Conversion only shifts points, so the window position of (0, 0) is enough to reverse it. If
    // that is (10, -80), window point (15, 25) maps back to (5, 105). Passing nullptr here also
    // ends the mutual recursion with convertPointToView().
    Point origin = convertPointToView({0, 0}, nullptr);
    return {w.x - origin.x, w.y - origin.y};
}

Rect View::convertRectToView(Rect r, const View *other) const {
    // No scaling takes place between views, so the size carries over unchanged.
    return Rect{convertPointToView(r.origin, other), r.size};
}

void View::addSubview(const ViewRef &view) { insertSubviewAt(view, subviews_.size()); }

void View::insertSubviewAt(const ViewRef &view, size_t index) {
    requireMainThread("-[View addSubview:]");
    if (!view || view.get() == this)
        return;
    // Keeps the object alive while detaching erases the old parent's reference to it.
    ViewRef keep = view;
    if (view->superview_)
        view->detachFromSuperview();
    // Clamped only after detaching, because a move within the same parent shortens the list: with
    // three children, re-adding one through addSubview() asks for index 3, but two remain, so it
    // goes in at 2.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<long>(index), view);
    view->superview_ = this;
    needsLayout_ = true;
    didAddSubview(*view);
    view->didMoveToSuperview();
    if (window())
        view->didMoveToWindow();
}

// Unlinks the view without calling its didMoveToSuperview(). That is left to the callers, so
// moving to another parent reports once, after the new superview_ is set.
void View::detachFromSuperview() {
    View *parent = superview_;
    if (!parent)
        return;
    parent->willRemoveSubview(*this);
    auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                           [this](const ViewRef &v) { return v.get() == this; });
    // Focus anywhere in the departing subtree is dropped directly, without asking
    // resignFirstResponder(), so a refusal can't leave it on a detached view.
    if (currentFirstResponder &&
        (currentFirstResponder == this || currentFirstResponder->isDescendantOf(*this)))
        currentFirstResponder = nullptr;
    superview_ = nullptr;
    parent->needsLayout_ = true;
    if (it != parent->subviews_.end())
        parent->subviews_.erase(it); // may destroy this view: nothing after this line touches it
}

void View::removeFromSuperview() {
    requireMainThread("-[View removeFromSuperview]");
    if (!superview_)
        return;
    // The parent may hold the last reference, and didMoveToSuperview() still has to run on this
    // object after the parent lets go.
    ViewRef keep = shared_from_this();
    detachFromSuperview();
    didMoveToSuperview();
}

void View::bringSubviewToFront(const View &view) {
    requireMainThread("-[View bringSubviewToFront:]");
    auto it =
        std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewRef &v) { return v.get() == &view; });
    if (it == subviews_.end())
        return;
    // This copy keeps the view alive between erase and push_back. The end of the list is the
    // front: drawn last and hit first.
    ViewRef v = *it;
    subviews_.erase(it);
    subviews_.push_back(v);
}

bool View::isDescendantOf(const View &ancestor) const {
    for (const View *v = this; v; v = v->superview_)
        if (v == &ancestor)
            return true;
    return false;
}

Window *View::window() const { return superview_ ? superview_->window() : nullptr; }

// Searches depth first, starting with this view, so with duplicate tags a parent wins over its
// children and an earlier child's subtree over a later one's.
ViewRef View::viewWithTag(int tag) {
    if (tag_ == tag)
        return shared_from_this();
    for (auto &child : subviews_)
        if (auto found = child->viewWithTag(tag))
            return found;
    return nullptr;
}

void View::setTag(int tag) {
    requireMainThread("-[View setTag:]");
    tag_ = tag;
}

void View::setHidden(bool hidden) {
    requireMainThread("-[View setHidden:]");
    hidden_ = hidden;
}

void View::setAlpha(double alpha) {
    requireMainThread("-[View setAlpha:]");
    alpha_ = std::clamp(alpha, 0.0, 1.0);
}

void View::setBackgroundColor(std::optional<Color> color) {
    requireMainThread("-[View setBackgroundColor:]");
    backgroundColor_ = color;
    needsDisplay_ = true;
}

// The nearest view with its own tint decides, up through the ancestors, and a default blue applies
// if none has one. Nothing is copied to children, so setting nullopt makes a view inherit again.
Color View::tintColor() const {
    for (const View *v = this; v; v = v->superview_)
        if (v->tintColor_)
            return *v->tintColor_;
    return Color::rgba(0, 0.478, 1, 1);
}

void View::setTintColor(std::optional<Color> color) {
    requireMainThread("-[View setTintColor:]");
    tintColor_ = color;
}

void View::setClipsToBounds(bool on) {
    requireMainThread("-[View setClipsToBounds:]");
    clipsToBounds_ = on;
}

std::vector<std::string> View::dumpFacts() const {
    if (!opaque_)
        return {"not-opaque"};
    return {};
}

LayerStyle &View::mutableLayer() {
    requireMainThread("-[View layer]");
    // Writes through the returned reference can't be observed, so the view is marked for display
    // as soon as the reference is handed out.
    needsDisplay_ = true;
    return layer_;
}

void View::setAutoresizingMask(unsigned mask) {
    requireMainThread("-[View setAutoresizingMask:]");
    autoresizingMask_ = mask;
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool on) {
    requireMainThread("-[View setTranslatesAutoresizingMaskIntoConstraints:]");
    translatesMask_ = on;
}

void View::setUserInteractionEnabled(bool on) {
    requireMainThread("-[View setUserInteractionEnabled:]");
    userInteractionEnabled_ = on;
}

void View::setMultipleTouchEnabled(bool on) {
    requireMainThread("-[View setMultipleTouchEnabled:]");
    multipleTouchEnabled_ = on;
}

// The view's own checks come first, so children of a hidden, disabled or nearly transparent view
// get no hits, nor does a part of a child lying where pointInside() fails. Children are tried from
// last to first, matching what is drawn on top.
View *View::hitTest(Point p) {
    if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01 || !pointInside(p))
        return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View &child = **it;
        // For a child at (20, 30) with bounds origin (0, 50), the point (25, 40) becomes (5, 60).
        Point local{p.x - child.frame_.origin.x + child.boundsOrigin_.x,
                    p.y - child.frame_.origin.y + child.boundsOrigin_.y};
        if (View *hit = child.hitTest(local))
            return hit;
    }
    return this;
}

// Touches a view does not handle go up the responder chain, as the platform's do.
void View::touchesBegan(const std::vector<Touch> &touches, const Event &event) {
    if (superview_)
        superview_->touchesBegan(touches, event);
}
void View::touchesMoved(const std::vector<Touch> &touches, const Event &event) {
    if (superview_)
        superview_->touchesMoved(touches, event);
}
void View::touchesEnded(const std::vector<Touch> &touches, const Event &event) {
    if (superview_)
        superview_->touchesEnded(touches, event);
}
void View::touchesCancelled(const std::vector<Touch> &touches, const Event &event) {
    if (superview_)
        superview_->touchesCancelled(touches, event);
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer> &recognizer) {
    requireMainThread("-[View addGestureRecognizer:]");
    if (!recognizer)
        return;
    // A recognizer serves one view at a time, so it leaves the old one first; doing this after
    // attach(this) would let the removal reset its view to null.
    if (recognizer->view() && recognizer->view() != this)
        recognizer->view()->removeGestureRecognizer(*recognizer);
    recognizer->attach(this);
    recognizers_.push_back(recognizer);
}

void View::removeGestureRecognizer(const GestureRecognizer &recognizer) {
    requireMainThread("-[View removeGestureRecognizer:]");
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                           [&](const auto &r) { return r.get() == &recognizer; });
    if (it == recognizers_.end())
        return;
    (*it)->attach(nullptr);
    recognizers_.erase(it);
}

bool View::becomeFirstResponder() {
    requireMainThread("-[View becomeFirstResponder]");
    if (!canBecomeFirstResponder())
        return false;
    if (currentFirstResponder == this)
        return true;
    // The current holder has to agree first; if it refuses, focus stays where it was.
    if (currentFirstResponder && !currentFirstResponder->resignFirstResponder())
        return false;
    currentFirstResponder = this;
    return true;
}

bool View::resignFirstResponder() {
    requireMainThread("-[View resignFirstResponder]");
    if (currentFirstResponder == this)
        currentFirstResponder = nullptr;
    // Answers true even for a view that didn't have focus, so callers can't read it as a sign that
    // something changed.
    return true;
}

bool View::isFirstResponder() const { return currentFirstResponder == this; }

void View::setNeedsLayout() { needsLayout_ = true; }

// The order matters: updateConstraints() may add constraints that the checks below must see, and
// layoutSubviews() runs after the solver, so frames it sets are the final ones.
void View::runLayoutPass() {
    if (needsUpdateConstraints_) {
        // Lowered before the call, so a request made during updateConstraints() survives for a
        // later pass.
        needsUpdateConstraints_ = false;
        updateConstraints();
    }
    // A constraint affecting this view's layout may be stored on an ancestor, on the view itself
    // or on a direct child, so all three places are checked before the solver is skipped.
    bool ancestorHolds = false;
    for (const View *a = superview_; a && !ancestorHolds; a = a->superview_)
        ancestorHolds = !a->constraints_.empty();
    if (ancestorHolds || !constraints_.empty() ||
        std::any_of(subviews_.begin(), subviews_.end(),
                    [](const ViewRef &v) { return !v->constraints_.empty(); }))
        solveConstraints(*this);
    layoutSubviews();
    // Lowered last, so changes made by the pass itself, such as layoutSubviews() adding a subview,
    // don't leave the view marked.
    needsLayout_ = false;
}

void View::layoutIfNeeded() {
    requireMainThread("-[View layoutIfNeeded]");
    ViewRef keep = shared_from_this();
    // A view that stores constraints is laid out on every call, even with both flags down.
    if (needsLayout_ || needsUpdateConstraints_ || !constraints_.empty())
        runLayoutPass();
    // Children come after the parent, whose pass may resize them and thereby raise their flags.
    // The copy keeps the loop valid if a child's layout changes subviews_.
    auto children = subviews_;
    for (auto &child : children)
        child->layoutIfNeeded();
}

void View::layoutSubviews() {}

void View::displayIfNeeded(GraphicsContext &context) {
    if (hidden_ || alpha_ < 0.01)
        return;
    // The parent draws before its children, so they cover it. needsDisplay_ isn't consulted: each
    // call redraws the whole visible subtree.
    drawRect(context, bounds());
    needsDisplay_ = false;
    for (auto &child : subviews_)
        child->displayIfNeeded(context);
}

void View::drawRect(GraphicsContext &context, Rect rect) {
    // Drawing uses window coordinates, so the local rectangle is converted first.
    Rect r = convertRectToView(rect, nullptr);
    if (backgroundColor_)
        context.fillRect(r, *backgroundColor_);
    if (layer_.borderWidth > 0)
        context.strokeRect(r, layer_.borderColor, layer_.borderWidth);
}

Size View::sizeThatFits(Size size) const {
    Size intrinsic = intrinsicContentSize();
    if (intrinsic.width < 0 && intrinsic.height < 0)
        return frame_.size;
    (void)size;
    // A negative intrinsic dimension means there is none, and the current one is kept: intrinsic
    // (80, -1) in a 50 by 20 frame gives 80 by 20.
    return {intrinsic.width < 0 ? frame_.width() : intrinsic.width,
            intrinsic.height < 0 ? frame_.height() : intrinsic.height};
}

void View::sizeToFit() {
    Size s = sizeThatFits(frame_.size);
    setFrame(Rect{frame_.origin, s});
}

ImageRef View::snapshot() const { return Image::blank(frame_.size, Application::shared().screen().scale()); }

void View::addConstraint(const ConstraintRef &constraint) {
    requireMainThread("-[View addConstraint:]");
    if (!constraint)
        return;
    constraints_.push_back(constraint);
    needsLayout_ = true;
}

void View::addConstraints(const std::vector<ConstraintRef> &constraints) {
    for (const auto &c : constraints)
        addConstraint(c);
}

void View::removeConstraint(const LayoutConstraint &constraint) {
    requireMainThread("-[View removeConstraint:]");
    std::erase_if(constraints_, [&](const ConstraintRef &c) { return c.get() == &constraint; });
    needsLayout_ = true;
}

void View::removeAllConstraints() {
    requireMainThread("-[View removeConstraints:]");
    constraints_.clear();
    needsLayout_ = true;
}

Rect View::accessibilityFrame() const { return accessibilityFrame_.value_or(frameInWindow()); }

View *View::accessibilityContainer() const {
    // Once a container has been set, the superview is no longer a fallback: if that container is
    // gone, the answer is nullptr.
    if (hasContainer_)
        return accessibilityContainer_.lock().get();
    return superview_;
}

const LayerRef &View::rootLayer() const {
    // Created on first request and then kept, so callers share one layer. Its pointer back to the
    // view is plain and is cleared by the view's destructor.
    if (!rootLayer_) {
        rootLayer_ = std::make_shared<Layer>();
        rootLayer_->view_ = const_cast<View *>(this);
    }
    return rootLayer_;
}

Point View::accessibilityActivationPoint() const { return accessibilityFrame().center(); }

} // namespace Panelry
