#include "VKRMainQueueTimer.h"

#include <dispatch/queue.h>

namespace Diagnostics {

namespace {

void arm(const std::shared_ptr<bool> &live, platform::Duration interval, bool repeats,
         const std::shared_ptr<std::function<void()>> &fire) {
    platform::Queue::main()->asyncAfter(interval, [live, interval, repeats, fire] {
        if (!*live)
            return;
        if (!repeats)
            *live = false;
        // What the firing schedules for one interval on (an animation's end) comes before the next
        // firing.
        (*fire)();
        if (repeats && *live)
            arm(live, interval, repeats, fire);
    });
}

} // namespace

void VKRMainQueueTimer::schedule(platform::Duration interval, bool repeats, std::function<void()> fire) {
    invalidate();
    live_ = std::make_shared<bool>(true);
    arm(live_, interval, repeats, std::make_shared<std::function<void()>>(std::move(fire)));
}

void VKRMainQueueTimer::invalidate() {
    if (live_)
        *live_ = false;
    live_.reset();
}

} // namespace Diagnostics
