// A follower process's part in the idle table of the page it follows: a slot claimed when it starts
// following, answered by a thread of its own each time the owner probes, given back at exit.
#pragma once

#include "idle_table.h"

#include <atomic>

namespace platform::idle {

// Claims a slot in `table` (the followed page's, mapped writable) and starts answering probes.
void follow(Table *table);

// Counted work began in this process (its activity rose from none); the owner sees the epoch move.
extern std::atomic<bool> gFollowing;
void noteWorkSlow();
inline void noteWork() {
    if (gFollowing.load(std::memory_order_relaxed))
        noteWorkSlow();
}

// What this process would answer now (also for tests): idle when nothing of it can move without the
// clock moving; the earliest pending deadline.
Answer currentAnswer();

} // namespace platform::idle
