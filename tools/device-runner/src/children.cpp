// A fixed table of atomics: the signal handler reads it without locks or allocation.
#include <DeviceRunner/children.h>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace device_runner::children {

namespace {

constexpr int kSlots = 64;
// 0 marks a free slot.
std::atomic<pid_t> gGroups[kSlots];

// Kills each tracked group, then leaves by _exit, which runs no destructors or exit handlers;
// SIGTERM (15) gives status 143.
void onSignal(int signal) {
    for (auto &slot : gGroups)
        if (const pid_t group = slot.load(); group > 0)
            ::kill(-group, SIGKILL);
    ::_exit(128 + signal);
}

} // namespace

void track(pid_t group) {
    if (group <= 0)
        return;
    for (auto &slot : gGroups) {
        pid_t empty = 0;
        // Claims the slot only if it is still free, so the handler sees 0 or a whole id.
        if (slot.compare_exchange_strong(empty, group))
            return;
    }
}

void untrack(pid_t group) {
    for (auto &slot : gGroups) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

void killGroup(pid_t group) {
    // A group of 0 would signal the runner's own group.
    if (group > 0)
        ::kill(-group, SIGKILL);
}

void endAllOnSignal() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace device_runner::children
