// The idle table's slots and probes (see idle_table.h).
#include "idle_table.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::idle {

bool processAnswers(pid_t pid) {
    // Signal 0 only tests that the pid exists; EPERM means it does, under another user. A zombie
    // passes this test too, hence the look at its state below.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *file = std::fopen(path, "re");
    if (!file)
        return false;
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    // "pid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const char *close = std::strrchr(text, ')');
    return close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

int claim(Table &table, pid_t pid, bool (*answers)(pid_t)) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kSlots; ++i) {
            Slot &slot = table.slots[i];
            int32_t holder = slot.pid.load(std::memory_order_acquire);
            // The first pass takes free slots only, the second also those of processes gone.
            if (holder != 0 && (pass == 0 || answers(holder)))
                continue;
            // Succeeds only if the slot still has the holder just read, so when two processes race
            // for it, one wins and the other tries the next slot.
            if (!slot.pid.compare_exchange_strong(holder, pid, std::memory_order_acq_rel))
                continue;
            slot.idle.store(0, std::memory_order_relaxed);
            slot.deadline.store(kNoDeadline, std::memory_order_relaxed);
            // Never equal to a probe still being asked: the slot answers the next one afresh.
            slot.answered.store(table.probe.load(std::memory_order_acquire) - 1, std::memory_order_release);
            // Counts changes, not processes: claim and release both add one, so a departure
            // followed by an arrival moves it by two instead of leaving it equal.
            table.members.fetch_add(1, std::memory_order_acq_rel);
            return i;
        }
    }
    // While this is nonzero, collect reports Busy, since a process without a slot cannot be asked.
    table.overflow.fetch_add(1, std::memory_order_acq_rel);
    return -1;
}

void release(Table &table, int slot, pid_t pid) {
    if (slot < 0 || slot >= kSlots)
        return;
    // Clears the slot only if pid still holds it; a release that comes after another process took
    // it over changes nothing.
    int32_t holder = pid;
    if (table.slots[slot].pid.compare_exchange_strong(holder, 0, std::memory_order_acq_rel))
        table.members.fetch_add(1, std::memory_order_acq_rel);
}

void answer(Table &table, int slot, uint32_t probe, const Answer &a) {
    Slot &s = table.slots[slot];
    s.idle.store(a.idle ? 1 : 0, std::memory_order_relaxed);
    s.epoch.store(a.epoch, std::memory_order_relaxed);
    s.deadline.store(a.deadline, std::memory_order_relaxed);
    // Stored last, with release order: a collect that reads this probe number also sees the idle,
    // epoch and deadline stored above.
    s.answered.store(probe, std::memory_order_release);
}

uint32_t startProbe(Table &table) {
    const uint32_t probe = table.probe.fetch_add(1, std::memory_order_acq_rel) + 1;
    // The number is raised before the wake, so a follower about to sleep on the old value finds it
    // changed and does not block.
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&table.probe), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    return probe;
}

Verdict collect(Table &table, uint32_t probe, int64_t now, bool (*answers)(pid_t)) {
    for (int i = 0; i < kSlots; ++i)
        if (const int32_t pid = table.slots[i].pid.load(std::memory_order_acquire); pid != 0 && !answers(pid))
            release(table, i, pid);
    Verdict verdict;
    verdict.members = table.members.load(std::memory_order_acquire);
    bool busy = false, unanswered = false;
    for (int i = 0; i < kSlots; ++i) {
        Slot &slot = table.slots[i];
        const int32_t pid = slot.pid.load(std::memory_order_acquire);
        if (pid == 0)
            continue;
        if (slot.answered.load(std::memory_order_acquire) != probe) {
            unanswered = true;
            continue;
        }
        const int64_t deadline = slot.deadline.load(std::memory_order_relaxed);
        // A deadline already reached is pending work: at now 1000, a slot with deadline 1000 is
        // busy even if it answered idle.
        if (slot.idle.load(std::memory_order_relaxed) == 0 || deadline <= now)
            busy = true;
        if (deadline < verdict.earliest)
            verdict.earliest = deadline;
        // Folds in pid and epoch, in slot order; pid 5 at epoch 2 enters as 5 << 32 | 2.
        verdict.epochs =
            verdict.epochs * 1000003u ^ (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32 |
                                         slot.epoch.load(std::memory_order_relaxed));
    }
    // A claim or a release while reading: the answers are not those of one membership.
    if (table.members.load(std::memory_order_acquire) != verdict.members)
        unanswered = true;
    if (table.overflow.load(std::memory_order_acquire) != 0)
        busy = true;
    // Busy outranks Unanswered, so one busy slot ends the owner's polling without waiting for the
    // others.
    verdict.state = busy         ? Verdict::State::Busy
                    : unanswered ? Verdict::State::Unanswered
                                 : Verdict::State::Idle;
    return verdict;
}

} // namespace platform::idle
