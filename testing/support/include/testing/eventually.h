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

} // namespace testing_support
