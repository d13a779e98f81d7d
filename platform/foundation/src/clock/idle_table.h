// The idle count of the shared clock page: a table after the page's time in which every process
// that follows the page holds a slot, and through which the page's owner asks all of them at once
// whether they are idle and what their earliest deadline is.
//
// Invariants:
// - A slot belongs to one live process (its pid); a slot whose process is gone or a zombie is free
//   for the next process that claims one.
// - An answer is for one probe: the owner counts a slot only once its `answered` equals the probe.
// - A process answers idle only when nothing of it can move without the clock moving: no counted
//   activity or hold, no deadline already due, no other thread runnable, no descriptor holding data
//   to read (a message still in a socket is work).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <sys/types.h>

namespace platform::idle {

inline constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
// Where the table starts in the page, past the page's time.
inline constexpr size_t kTableOffset = 64;
inline constexpr int kSlots = 160;

struct Slot {
    std::atomic<int32_t> pid;       // 0: free
    std::atomic<uint32_t> answered; // the probe this slot answered last
    std::atomic<int32_t> idle;      // the answer: 1 idle, 0 busy
    std::atomic<uint32_t> epoch;    // bumped each time the process starts counted work
    std::atomic<int64_t> deadline;  // the answer: the earliest pending deadline, kNoDeadline for none
};

struct Table {
    std::atomic<uint32_t> probe;    // the owner's question; a futex word the followers wait on
    std::atomic<uint32_t> members;  // bumped on every claim and release
    std::atomic<uint32_t> overflow; // followers that found no free slot: the owner never sees all idle
    Slot slots[kSlots];
};
static_assert(kTableOffset + sizeof(Table) <= 4096, "the table fits the page after the time");
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

// Whether a pid names a process that may still answer (alive and not a zombie).
bool processAnswers(pid_t pid);

// Claims a free slot (or one of a process that no longer answers) for `pid`; -1 (and `overflow`
// counted) when all are taken.
int claim(Table &table, pid_t pid, bool (*answers)(pid_t) = processAnswers);
void release(Table &table, int slot, pid_t pid);

struct Answer {
    bool idle = false;
    uint32_t epoch = 0;
    int64_t deadline = kNoDeadline;
};
void answer(Table &table, int slot, uint32_t probe, const Answer &a);

// Owner: asks every follower again (wakes their answering threads); the new probe's number.
uint32_t startProbe(Table &table);

struct Verdict {
    enum class State { Idle, Busy, Unanswered } state = State::Unanswered;
    int64_t earliest = kNoDeadline; // of every slot, when Idle
    uint32_t members = 0;           // the table's `members` while the answers were read
    uint64_t epochs = 0;            // a digest of every slot's pid and epoch
};
// Reads the answers to `probe`. A slot whose process no longer answers is freed and not counted; a
// slot that answered idle with a deadline at or before `now` (due, not fired yet) is busy.
Verdict collect(Table &table, uint32_t probe, int64_t now, bool (*answers)(pid_t) = processAnswers);

} // namespace platform::idle
