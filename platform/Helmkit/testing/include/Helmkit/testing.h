// Test seams of Helmkit (library Helmkit_testing; programs never link it), process-wide: the next
// gzip member failing part-way.
//
// Invariants: reset() turns every seam off; including this header registers it once with the test
// environment (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

#include <cstddef>

namespace Helmkit::testkit {

void reset();

// The next gzipFile fails with `error` once `byte` bytes of its member are written (0, 0: none),
// as a full disk would; the target is then cut back as on any failure.
void failGzipAtByte(int error, size_t byte);

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Helmkit::testkit
