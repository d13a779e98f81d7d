// Animations: property changes in a block take effect at once; the completion runs with finished
// true once the duration has passed on the clock, or with false when an interrupting animation or
// removeAllAnimations comes first.
//
// Invariants: every completion runs exactly once, on the main queue.
#pragma once

#include <Panelry/view.h>

#include <foundation/clock.h>

#include <functional>

namespace Panelry {

class Animations {
public:
    using Completion = std::function<void(bool finished)>;
    // Runs `changes` now; `completion` later. The view (may be null) is what the animation animates:
    // a newer animation of the same view interrupts the older one.
    static void animate(platform::Duration duration, const ViewRef &view,
                        const std::function<void()> &changes, Completion completion = {},
                        platform::Duration delay = platform::Duration::zero());
    static void removeAllAnimations(const View &view);
    static size_t running();
    // With animations off, completions run with finished true on the next main-queue turn.
    static void setAnimationsEnabled(bool on);
    static bool areAnimationsEnabled();
};

} // namespace Panelry
