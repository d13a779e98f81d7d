// The hold a test puts on the next device-property query (library-private; Tessivo_testing sets it).
#pragma once

namespace Tessivo::detail {

// The next query waits in the hold until it is released; later ones pass.
void armHold();
void releaseHold();
bool queryHeld();
// Called by every query: waits while this query is the one held.
void passHold();

} // namespace Tessivo::detail
