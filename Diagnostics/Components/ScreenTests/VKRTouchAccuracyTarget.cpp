/*
 * Turns the touches on the target into two delegate calls, one when a touch begins and one when it
 * ends or is cancelled, and tints the block in between. The starting point is kept from the first
 * call to the second, so a finger that slides is still reported where it landed.
 */
#include "VKRTouchAccuracyTarget.h"

#include <VKRHexColor.h>

#include <Panelry/animation.h>

namespace Diagnostics {

void VKRTouchAccuracyTarget::touchesBegan(const std::vector<Panelry::Touch> &touches,
                                          const Panelry::Event &) {
    if (auto delegate = delegate_.lock())
        delegate->targetBeganTap();
    if (!touches.empty())
        touchedLocation_ = touches.front().locationInView(*this);
    auto self = shared_from_this();
    Panelry::Animations::animate(platform::seconds(0.25), self,
                                 [self] { self->setBackgroundColor(colorWithHexValue("007AFF")); });
}

// Moves of a touch that began here stay with the target.
void VKRTouchAccuracyTarget::touchesMoved(const std::vector<Panelry::Touch> &, const Panelry::Event &) {}

void VKRTouchAccuracyTarget::touchesEnded(const std::vector<Panelry::Touch> &, const Panelry::Event &) {
    finishTap();
}

void VKRTouchAccuracyTarget::touchesCancelled(const std::vector<Panelry::Touch> &, const Panelry::Event &) {
    finishTap();
}

void VKRTouchAccuracyTarget::finishTap() {
    // Copied and cleared before the delegate runs, since the delegate may move this view to its
    // next place within that call.
    const Panelry::Point location = touchedLocation_;
    touchedLocation_ = {};
    setBackgroundColor(Panelry::Color::clear());
    if (auto delegate = delegate_.lock())
        delegate->targetFinishedTapAtLocation(location);
}

} // namespace Diagnostics
