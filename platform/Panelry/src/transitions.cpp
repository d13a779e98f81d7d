// The transition hold switch and the count of transitions in flight.
#include <Panelry/view_controller.h>

#include <Panelry/main_thread.h>

#include <dispatch/queue.h>

#include <vector>

namespace Panelry {
namespace {
// Main thread only (requireMainThread guards every entry).
bool held = false;
size_t inFlightCount = 0;
std::vector<std::function<void()>> &heldFinishes() {
    static std::vector<std::function<void()>> finishes;
    return finishes;
}
} // namespace

void Transitions::setHold(bool hold) {
    requireMainThread("Transitions::setHold");
    held = hold;
    if (hold)
        return;
    // The list is taken out whole and reset before anything is queued, so a finish held later
    // starts a new list.
    auto finishes = std::move(heldFinishes());
    heldFinishes().clear();
    for (auto &f : finishes)
        platform::Queue::main()->async(std::move(f));
}

bool Transitions::isHeld() { return held; }

size_t Transitions::inFlight() { return inFlightCount; }

void Transitions::finishLater(std::function<void()> finish) {
    requireMainThread("Transitions::finishLater");
    ++inFlightCount;
    // The count falls when the wrapper runs, not when the hold ends: two held finishes keep
    // inFlight() at 2 until the main queue reaches them. It falls before finish() so that finish()
    // doesn't count itself.
    auto wrapped = [finish = std::move(finish)] {
        --inFlightCount;
        finish();
    };
    if (held)
        heldFinishes().push_back(std::move(wrapped));
    else
        platform::Queue::main()->async(std::move(wrapped));
}

} // namespace Panelry
