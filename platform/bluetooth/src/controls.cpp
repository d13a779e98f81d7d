/*
 * Holds the process's single set of controls behind one mutex: readers get a copy, and writers
 * pass a function that edits them in place.
 */
#include "controls.h"

#include <mutex>

namespace bluetooth::detail {

namespace {

std::mutex &mutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

Controls &state() {
    static Controls *c = new Controls;
    return *c;
}

} // namespace

Controls controls() {
    std::lock_guard lock(mutex());
    return state();
}

// `change` runs while the lock is held and the mutex is not recursive, so it must not call
// controls() or changeControls() itself.
void changeControls(const std::function<void(Controls &)> &change) {
    std::lock_guard lock(mutex());
    change(state());
}

} // namespace bluetooth::detail
