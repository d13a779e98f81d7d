// Test seams of the file copier (library Pakrel_testing; programs never link it), process-wide: a
// failure at one file counted from now, and copiers that cannot be made.
//
// Invariants: reset() turns every seam off; including this header registers it once with the test
// environment (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

#include <cstddef>

namespace Pakrel::testkit {

void reset();

// The `atFile`-th regular file (from 1, counted from now) fails with `error` (0, 0: none).
void failWith(int error, size_t atFile);
void failCreation(bool fail);
// The next archive written (Pakrel/copy_options.h) fails with `error` once `byte` bytes of it are
// written (0, 0: none).
void failAtByte(int error, size_t byte);

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Pakrel::testkit
