// Animations on the clock: changes now, completions when the duration has passed or on interruption.
#include <Panelry/animation.h>

#include <Panelry/main_thread.h>

#include <dispatch/queue.h>

#include <map>
#include <memory>

namespace Panelry {
namespace {

// Applies view changes at once and reports their completion later through the main queue. Each
// animation is an entry in a shared table under a fresh id. The timer removes the entry and
// completes it as finished; a new animation on the same view, or an explicit removal, takes it out
// early and completes it as not finished. Whichever comes first wins, since the timer finds no
// entry afterwards.
struct Running {
    Animations::Completion completion;
    const View *view = nullptr;
    bool done = false;
};

// Main thread only.
std::map<uint64_t, std::shared_ptr<Running>> &table() {
    static std::map<uint64_t, std::shared_ptr<Running>> animations;
    return animations;
}
uint64_t nextId = 1;
bool enabled = true;

void finish(uint64_t id, bool finished) {
    auto it = table().find(id);
    if (it == table().end())
        return;
    auto animation = it->second;
    // Removed before the completion runs, so a completion that starts another animation or asks
    // for the running count sees the table without this one.
    table().erase(it);
    if (animation->done)
        return;
    animation->done = true;
    if (animation->completion)
        animation->completion(finished);
}

} // namespace

void Animations::animate(platform::Duration duration, const ViewRef &view,
                         const std::function<void()> &changes, Completion completion,
                         platform::Duration delay) {
    requireMainThread("+[View animateWithDuration:animations:completion:]");
    if (view)
        removeAllAnimations(*view);
    if (changes)
        changes();
    uint64_t id = nextId++;
    table()[id] = std::make_shared<Running>(Running{std::move(completion), view.get(), false});
    // With animations switched off, delay and duration are dropped, yet the completion still
    // arrives through the queue and not inside this call.
    if (!enabled) {
        platform::Queue::main()->async([id] { finish(id, true); });
        return;
    }
    platform::Queue::main()->asyncAfter(delay + duration, [id] { finish(id, true); });
}

void Animations::removeAllAnimations(const View &view) {
    requireMainThread("-[Layer removeAllAnimations]");
    // Ids are gathered first because erasing inside the loop would invalidate its iterator.
    std::vector<uint64_t> interrupted;
    for (auto &[id, a] : table())
        if (a->view == &view)
            interrupted.push_back(id);
    // Taken out now so the later timer cannot report the interrupted animation as finished.
    for (uint64_t id : interrupted) {
        auto a = table()[id];
        auto completion = std::move(a->completion);
        a->done = true;
        table().erase(id);
        if (completion)
            platform::Queue::main()->async([completion] { completion(false); });
    }
}

size_t Animations::running() { return table().size(); }

void Animations::setAnimationsEnabled(bool on) { enabled = on; }

bool Animations::areAnimationsEnabled() { return enabled; }

} // namespace Panelry
