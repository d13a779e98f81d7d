// The shared clock page seen from its owner (the process that made its clock virtual with
// DEVICE_CLOCK set): the processes that follow it, and a jump of virtual time to the earliest
// deadline of any of them once all of them are idle.
//
// Invariants:
// - A jump happens only when every following process answered idle twice, a short real quiet
//   period apart, with the same processes following and none of them having started counted work
//   in between; a process that does not answer in time counts as busy.
// - A process is idle when nothing of it can move without the clock moving: no queued or running
//   dispatch work, no open Clock::Hold, no deadline already due, no other thread running, and
//   nothing to read on any of its sockets, pipes or event descriptors (so a message still on its
//   way to a process keeps time where it is).
// - A jump moves time as Clock::advance does: to the earliest deadline, never past it.
#pragma once

#include <foundation/clock.h>

#include <chrono>
#include <cstddef>

namespace platform {

class SharedClock {
public:
    // Owner only: when every follower is idle (see above) and some process, this one included, has
    // a deadline, moves virtual time to the earliest of them and returns true. False, with time
    // unchanged, when a follower is busy or did not answer within `patience` of real time, when no
    // deadline is pending, or when this process owns no page.
    static bool advanceWhenIdle(Duration apart = std::chrono::milliseconds(2),
                                Duration patience = std::chrono::milliseconds(100));

    // The processes that follow this process's page and hold a slot in it.
    static size_t followers();
};

} // namespace platform
