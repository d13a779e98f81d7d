// eventually: for a test waiting on another process, which no clock of the test moves. The
// predicate is asked again and again without moving time, for a minute of real time at most
// however loaded the machine.
#pragma once

#include <foundation/clock.h>

#include <functional>

namespace testing_support {

bool eventually(const std::function<bool()> &predicate);

// Waits until some thread waits on the clock for `d` from now, then moves the clock there; false
// when nothing came to wait for it.
bool advanceWhenWaitingFor(platform::Duration d);

// For a test whose other processes follow its clock and do work it cannot see: asks `done` again
// and again, moving the clock on `step` at most `steps` times, one step for each `pace` of real
// time, so that however loaded the machine the processes have had real time for each step before
// the next (a count of this thread's turns would let the clock outrun them).
bool eventuallyAdvancing(const std::function<bool()> &done, int steps,
                         platform::Duration step = std::chrono::milliseconds(50),
                         std::chrono::milliseconds pace = std::chrono::milliseconds(5));

} // namespace testing_support
