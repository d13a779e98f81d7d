// VKRRelayLane: one way answers from the wrist device reach a request waiting for them. A lane has
// at most one waiter, and each request gets a fresh slot: an answer fills only the slot open when
// it comes and only when the slot accepts it, so an answer can never be read by another request or
// overwrite one already taken. An answer no slot takes is refused (its caller logs and drops it).
#pragma once

#include <foundation/clock.h>
#include <foundation/value.h>

#include <functional>
#include <mutex>
#include <optional>

namespace Diagnostics {

class VKRRelayLane {
public:
    using Accepts = std::function<bool(const platform::Value &)>;

    // Opens the slot of the next request (any earlier slot is closed).
    void open(Accepts accepts);
    // True when the open slot took the answer.
    bool offer(const platform::Value &answer);
    // Takes the open slot for an answer still to be made (a file being moved); false when no slot is
    // open or it is taken. fill() then gives the answer.
    bool claim();
    void fill(const platform::Value &answer);
    // Waits for the open slot's answer, then closes it; none on time-out or when woken.
    std::optional<platform::Value> wait(platform::Duration timeout);
    void close();
    // Ends the current wait now, with no answer.
    void wake();

private:
    std::mutex mutex_;
    platform::ClockCondition changed_;
    bool open_ = false;
    bool woken_ = false;
    bool claimed_ = false;
    Accepts accepts_;
    std::optional<platform::Value> answer_;
};

} // namespace Diagnostics
