// Test seams of the feedback data layer (library PlumoraData_testing; programs never link it): an
// archive output that fails after some bytes or calls back once it passes some, and the shared
// constants read again as a new process reads them.
//
// Invariants: reset() turns every seam off and forgets the constants' caches; including this header
// registers it once with the test environment (testing/seams.h), so every DeviceEnvironment ends
// with it and no fixture lists it.
#pragma once

#include <cstdint>
#include <functional>

namespace PlumoraData::testkit {

void reset();

// The output of every archive opened afterwards fails with `error` (an errno value) once `bytes`
// bytes have been written (0: never).
void failArchiveOutputAfter(uint64_t bytes, int error);
// `reached` runs on the writing thread once the output of an archive opened afterwards passes
// `bytes` bytes (nullptr: never).
void onArchiveOutputPassing(uint64_t bytes, std::function<void()> reached);

// Forgets the cached environment and version strings, so the next read takes the defaults as they
// are now (for a test that changes them after something read them).
void forgetSharedConstants();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace PlumoraData::testkit
