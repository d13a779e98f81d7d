/*
 * Holds the hooks and set answers in one mutex-guarded state that the library's calls read and
 * tests edit.
 */
#include "seams.h"

#include <array>
#include <mutex>

namespace FaultledgerSupport::seams {

namespace {

struct State {
    std::mutex mutex;
    std::array<std::function<void()>, kCallCount> before;
    Answers answers;
};

State &state() {
    static State *s = new State;
    return *s;
}

} // namespace

void before(Call call) {
    std::function<void()> hook;
    {
        std::lock_guard lock(state().mutex);
        // Copied under the lock and run after it, so a hook blocked at a gate does not stop others
        // from changing the seams.
        hook = state().before[static_cast<size_t>(call)];
    }
    if (hook)
        hook();
}

void setBefore(Call call, std::function<void()> hook) {
    std::lock_guard lock(state().mutex);
    state().before[static_cast<size_t>(call)] = std::move(hook);
}

Answers answers() {
    std::lock_guard lock(state().mutex);
    return state().answers;
}

void setAnswers(const std::function<void(Answers &)> &edit) {
    std::lock_guard lock(state().mutex);
    // The edit runs under the lock, so it must not call back into these functions.
    edit(state().answers);
}

void clear() {
    std::lock_guard lock(state().mutex);
    state().before = {};
    state().answers = {};
}

} // namespace FaultledgerSupport::seams
