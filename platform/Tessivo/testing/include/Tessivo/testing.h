// Test seams of the device-property query (library Tessivo_testing; programs never link it): hold
// the next query, and edit the facts as the device's control tool does (Tessivo/facts.h).
//
// Invariants: reset() releases a held query and disarms the hold; it is registered with the test
// environment, so every test ends with it.
#pragma once

#include <Tessivo/facts.h>

namespace Tessivo::testkit {

void reset();

// The next deviceProperty() call, of any key and on any thread, waits until releaseHeldQuery() (or
// reset()); it waits on the platform clock's condition, so virtual time can move past a caller's
// time-out meanwhile. Queries after it answer at once.
void holdNextQuery();
void releaseHeldQuery();
// Whether a query waits in the hold now.
bool queryHeld();

using facts::File;
using facts::makeMalformed;
using facts::mistype;
using facts::remove;
using facts::removeFile;
using facts::set;

} // namespace Tessivo::testkit
