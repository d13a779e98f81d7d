// Tap and pan recognisers and the touch router.
#include <Panelry/gesture.h>

#include <Panelry/main_thread.h>

#include <algorithm>

namespace Panelry {
namespace {
// Turns touch points into recogniser states and view callbacks. When the first finger of a
// sequence lands, TouchRouter::send collects candidate recognisers from the hit view and its
// superviews, resets them and feeds them until one wins; from then on the winner alone is fed.
// Views get the same touches unless the winner cancels them. The recognisers share per-finger maps
// in their base class, which track() updates and reset() clears for the next sequence. Presses
// take a separate, single-step path through TouchRouter::press.
constexpr double kSlop = 10;
} // namespace

// ---- Base ----

void GestureRecognizer::setState(GestureState state) {
    // The state is stored first, so the action sees the new one. Possible and Failed are set
    // without calling the action.
    state_ = state;
    if (action_ && (state == GestureState::Began || state == GestureState::Changed ||
                    state == GestureState::Ended || state == GestureState::Cancelled)) {
        // Keeps the recogniser alive if its action drops the last other reference to it. This
        // requires that the recogniser is owned by a shared_ptr.
        auto keep = shared_from_this();
        action_(*this);
    }
}

// lifted_ is left as it was, so locationInView() still answers with the last lift point after a
// reset.
void GestureRecognizer::reset() {
    state_ = GestureState::Possible;
    touches_.clear();
    starts_.clear();
}

// On a lift, the final locations are written and their centroid saved before the fingers are
// erased, because locationInView() has nothing to average afterwards. Two fingers lifted together
// at (0,0) and (10,20) leave lifted_ at (5,10).
void GestureRecognizer::track(const std::vector<Touch> &touches, bool ending) {
    if (ending && !touches_.empty()) {
        for (const Touch &t : touches)
            if (auto it = touches_.find(t.identifier); it != touches_.end())
                it->second.location = t.location;
        lifted_ = locationInView(nullptr);
    }
    for (const Touch &t : touches) {
        if (ending) {
            touches_.erase(t.identifier);
            continue;
        }
        touches_[t.identifier] = t;
        // emplace does not overwrite, so starts_ keeps the first location while touches_ follows
        // the latest. An entry stays here after its finger lifts, until reset().
        starts_.emplace(t.identifier, t.location);
    }
}

// A gesture under way reports Cancelled to its action; one still Possible fails silently. Other
// states are left unchanged.
void GestureRecognizer::touchesCancelled(const std::vector<Touch> &touches) {
    track(touches, true);
    if (state_ == GestureState::Began || state_ == GestureState::Changed)
        setState(GestureState::Cancelled);
    else if (state_ == GestureState::Possible)
        state_ = GestureState::Failed;
}

// Gives the centroid of the fingers still down. With none left it gives the saved lift point,
// which is what an action called on the last lift gets.
Point GestureRecognizer::locationInView(const View *view) const {
    if (touches_.empty())
        return view ? view->convertPointFromView(lifted_, nullptr) : lifted_;
    Point sum;
    for (auto &[id, t] : touches_) {
        sum.x += t.location.x;
        sum.y += t.location.y;
    }
    if (!touches_.empty()) {
        sum.x /= static_cast<double>(touches_.size());
        sum.y /= static_cast<double>(touches_.size());
    }
    return view ? view->convertPointFromView(sum, nullptr) : sum;
}

// ---- Tap ----

void TapGestureRecognizer::touchesBegan(const std::vector<Touch> &touches) {
    // A new sequence counts its own touches (a failed one never reached its lift).
    if (touches_.empty())
        maxTouches_ = 0;
    track(touches, false);
    // Fingers may land and lift in separate calls, so the peak is what gets compared at the end.
    // With two required, counts of 1 then 2 leave a peak of 2, and the tap still succeeds when the
    // fingers lift one by one.
    maxTouches_ = std::max(maxTouches_, touches_.size());
    if (touches_.size() > static_cast<size_t>(touchesRequired_))
        fail();
}

void TapGestureRecognizer::touchesMoved(const std::vector<Touch> &touches) {
    track(touches, false);
    // The limit is exclusive: from (100,100), a move to (106,108) is exactly 10 away and still a
    // tap, while (107,108) fails it.
    for (auto &[id, t] : touches_)
        if (distance(t.location, starts_[id]) > kSlop) {
            fail();
            return;
        }
}

void TapGestureRecognizer::touchesEnded(const std::vector<Touch> &touches) {
    // A lift can bring a new location with no move before it, so the distance is tested again
    // here. The count() test keeps the [] lookup from inserting a start for an unknown finger.
    for (const Touch &t : touches)
        if (starts_.count(t.identifier) && distance(t.location, starts_[t.identifier]) > kSlop) {
            fail();
            return;
        }
    track(touches, true);
    // The outcome is decided when the last finger lifts; until then too few fingers is not a
    // failure.
    if (touches_.empty()) {
        if (maxTouches_ == static_cast<size_t>(touchesRequired_))
            setState(GestureState::Ended);
        else
            fail();
        maxTouches_ = 0;
    }
}

bool TapGestureRecognizer::acceptsPress(int pressType) const {
    return isEnabled() && std::find(pressTypes_.begin(), pressTypes_.end(), pressType) != pressTypes_.end();
}

// Runs a whole gesture in one call: the action fires on Ended, and the reset returns the state to
// Possible.
void TapGestureRecognizer::press(int pressType) {
    if (!acceptsPress(pressType))
        return;
    setState(GestureState::Ended);
    reset();
}

// ---- Pan ----

Point PanGestureRecognizer::centroid() const { return touches_.empty() ? last_ : locationInView(nullptr); }

// With base_ at (100,100), no offset and the centroid at (130,90), the translation is (30,-10).
Point PanGestureRecognizer::translationInView(const View *view) const {
    (void)view; // translations are the same in every unrotated, unscaled view
    Point c = centroid();
    return {c.x - base_.x + offset_.x, c.y - base_.y + offset_.y};
}

void PanGestureRecognizer::touchesBegan(const std::vector<Touch> &touches) {
    track(touches, false);
    // Too many fingers fail a pan that has not started; one already under way carries on.
    if (touches_.size() > static_cast<size_t>(maxTouches_)) {
        if (state() == GestureState::Possible)
            fail();
    }
}

void PanGestureRecognizer::touchesMoved(const std::vector<Touch> &touches) {
    track(touches, false);
    last_ = locationInView(nullptr);
    if (state() == GestureState::Possible) {
        // Outside the allowed finger count the pan stays Possible instead of failing, so a later
        // finger can still complete it.
        size_t n = touches_.size();
        if (n < static_cast<size_t>(minTouches_) || n > static_cast<size_t>(maxTouches_))
            return;
        Point start;
        // starts_ also remembers lifted fingers, so the average takes just those still down; this
        // matches n, the divisor.
        for (auto &[id, p] : starts_)
            if (touches_.count(id)) {
                start.x += p.x / static_cast<double>(n);
                start.y += p.y / static_cast<double>(n);
            }
        if (distance(centroid(), start) > kSlop) {
            // The base is the starting point, not the current one, so the first translation
            // includes the slop: a finger moved 12 to the right begins with 12. It must be set
            // before setState(), whose action may read the translation.
            base_ = start;
            offset_ = {};
            setState(GestureState::Began);
        }
    } else if (state() == GestureState::Began || state() == GestureState::Changed) {
        setState(GestureState::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const std::vector<Touch> &touches) {
    for (const Touch &t : touches)
        if (touches_.count(t.identifier))
            touches_[t.identifier] = t;
    bool active = state() == GestureState::Began || state() == GestureState::Changed;
    // Taken after the final locations are written and before track() erases them, since centroid()
    // returns last_ once no finger is down. The Ended action thus reads the final translation.
    last_ = locationInView(nullptr);
    track(touches, true);
    if (!touches_.empty())
        return;
    if (active)
        setState(GestureState::Ended);
    else
        fail();
}

// ---- Router ----

std::vector<RecognizerRef> TouchRouter::recognizersFor(View *view) const {
    // The innermost view's recognisers come first, and this order decides who is fed first in
    // send() and press().
    std::vector<RecognizerRef> out;
    for (View *v = view; v; v = v->superview())
        for (auto &r : v->gestureRecognizers())
            if (r->isEnabled())
                out.push_back(r);
    return out;
}

void TouchRouter::send(View &root, TouchPhase phase, const std::vector<std::pair<int, Point>> &points) {
    requireMainThread("TouchRouter::send");
    std::vector<Touch> touches;
    for (auto &[id, where] : points) {
        if (phase == TouchPhase::Began) {
            if (active_.count(id))
                continue;
            View *hit = root.hitTest(root.convertPointFromView(where, nullptr));
            if (!hit)
                continue;
            // The first finger settles the candidates for the whole sequence; later fingers join
            // it even when they hit another view.
            if (active_.empty()) {
                candidates_ = recognizersFor(hit);
                for (auto &r : candidates_)
                    r->reset();
                winner_.reset();
                viewCancelled_ = false;
            }
            // The view is held weakly, so one destroyed during the sequence is simply passed over
            // when lock() returns null.
            Touch t{id, where, where, TouchPhase::Began, 1, hit->weak_from_this()};
            active_[id] = Active{t.view, t};
            touches.push_back(t);
        } else {
            auto it = active_.find(id);
            if (it == active_.end())
                continue;
            Touch &t = it->second.touch;
            t.previousLocation = t.location;
            t.location = where;
            t.phase = phase;
            touches.push_back(t);
        }
    }
    if (touches.empty())
        return;

    Event event;
    // Lists the active fingers, including those absent from this call. Ending ones are still
    // present because they are erased last.
    for (auto &[id, a] : active_)
        event.allTouches.push_back(a.touch);

    // Recognisers first; the first to begin (or, for a discrete one, to end) wins.
    auto feed = [&](GestureRecognizer &r) {
        switch (phase) {
        case TouchPhase::Began:
            r.touchesBegan(touches);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            r.touchesMoved(touches);
            break;
        case TouchPhase::Ended:
            r.touchesEnded(touches);
            break;
        case TouchPhase::Cancelled:
            r.touchesCancelled(touches);
            break;
        }
    };
    if (winner_) {
        feed(*winner_);
    } else {
        for (auto &r : candidates_) {
            if (r->state() == GestureState::Failed)
                continue;
            feed(*r);
            GestureState s = r->state();
            // Stopping here keeps this phase from later candidates. When a finger moves 12, a tap
            // fails and a one-finger pan begins and wins.
            if (s == GestureState::Began || s == GestureState::Ended) {
                winner_ = r;
                break;
            }
        }
        if (winner_) {
            for (auto &r : candidates_)
                if (r != winner_ && r->state() == GestureState::Possible)
                    r->fail();
            if (winner_->cancelsTouchesInView() && !viewCancelled_) {
                // Set before the callbacks, and it also stops the normal delivery below. A tap
                // that wins on the lift therefore gives the views touchesCancelled in place of
                // touchesEnded.
                viewCancelled_ = true;
                std::map<View *, std::vector<Touch>> byView;
                for (auto &[id, a] : active_)
                    if (auto v = a.view.lock()) {
                        Touch t = a.touch;
                        t.phase = TouchPhase::Cancelled;
                        byView[v.get()].push_back(t);
                    }
                Event cancelEvent;
                for (auto &[v, list] : byView)
                    v->touchesCancelled(list, cancelEvent);
            }
        }
    }

    if (!viewCancelled_) {
        // Groups the touches so that a view gets one call for them, and holds a strong reference
        // so the view outlives its own callback.
        std::map<View *, std::pair<ViewRef, std::vector<Touch>>> byView;
        for (const Touch &t : touches)
            if (auto v = t.view.lock()) {
                byView[v.get()].first = v;
                byView[v.get()].second.push_back(t);
            }
        for (auto &[raw, entry] : byView) {
            View &v = *entry.first;
            switch (phase) {
            case TouchPhase::Began:
                v.touchesBegan(entry.second, event);
                break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary:
                v.touchesMoved(entry.second, event);
                break;
            case TouchPhase::Ended:
                v.touchesEnded(entry.second, event);
                break;
            case TouchPhase::Cancelled:
                v.touchesCancelled(entry.second, event);
                break;
            }
        }
    }

    // Cleared after delivery, as the steps above still read active_. The winner is kept until the
    // last finger is gone.
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        for (const Touch &t : touches)
            active_.erase(t.identifier);
        if (active_.empty()) {
            candidates_.clear();
            winner_.reset();
            viewCancelled_ = false;
        }
    }
}

void TouchRouter::press(View &root, int pressType, Point at) {
    requireMainThread("TouchRouter::press");
    // The first responder takes the press wherever it happened; the point matters only when there
    // is none.
    View *target = firstResponder();
    if (!target)
        target = root.hitTest(root.convertPointFromView(at, nullptr));
    if (!target)
        return;
    // Keeps the target alive while a recogniser's action or its own handler runs.
    ViewRef keep = target->shared_from_this();
    // The first recogniser to accept consumes the press, so the target's pressesEnded() runs only
    // when none does.
    for (auto &r : recognizersFor(target))
        if (r->acceptsPress(pressType)) {
            r->press(pressType);
            return;
        }
    target->pressesEnded(pressType);
}

} // namespace Panelry
