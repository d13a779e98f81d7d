// VKRMainQueueTimer: a one-shot or repeating timer on the main queue (on the platform clock) that
// can be stopped: once invalidated, no firing already queued reaches its block.
#pragma once

#include <foundation/clock.h>

#include <functional>
#include <memory>

namespace Diagnostics {

class VKRMainQueueTimer {
public:
    // Starts a timer (stopping the one running); `repeats` fires every `interval` until invalidated.
    void schedule(platform::Duration interval, bool repeats, std::function<void()> fire);
    void invalidate();
    bool isValid() const { return live_ && *live_; }

private:
    std::shared_ptr<bool> live_;
};

} // namespace Diagnostics
