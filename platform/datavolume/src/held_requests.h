// The information requests held until a signal interrupts them, counted so that a test can wait
// until a thread is really inside one.
#pragma once

#include <foundation/clock.h>

namespace datavolume::detail {

void heldRequestBegan();
void heldRequestEnded();
int heldRequests();
// Waits (without moving time) until at least `n` requests are held, or the time-out passes (false).
bool waitForHeldRequests(int n, platform::Duration timeout);

} // namespace datavolume::detail
