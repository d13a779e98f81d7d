// The main queue's FIFO and the main-thread identity, shared by Queue and the main run loop.
//
// Invariants: main-queue blocks run only on the main thread, in FIFO order; every enqueue wakes both
// a test pumping the queue and the main run loop.
#pragma once

#include <dispatch/queue.h>

#include <thread>

namespace platform::detail {

void mainEnqueue(Block block);
// Runs one queued main-queue block on the calling thread; false when none was queued.
bool mainRunOne();
bool mainHasWork();
// Waits on the clock until a block is queued or the deadline passes; false on time-out.
bool mainWaitForWork(MonotonicTime deadline);
// The main run loop registers how to wake it when main-queue work arrives.
void setMainRunLoopWake(void (*wake)());
std::thread::id mainThreadId();
// Whether main-queue work counts as clock activity (while a main-loop thread serves it).
bool mainCountsActivity();

} // namespace platform::detail
