// Test seams of the report writers (library Faultscribe_testing; programs never link it): hold a
// named guarded step on a Gate, fail allocations from a size up, and start the process-wide values
// (the time-out latch, the remembered file-format time) afresh.
//
// Invariants: reset() opens nothing itself but drops every hold and failure and clears the
// process-wide values; it is registered with the test environment. A test opens its Gates before
// it ends, so abandoned steps run to their end.
#pragma once

#include <testing/gate.h>
#include <testing/seams.h>

#include <functional>
#include <string>

namespace Faultscribe::testkit {

void reset();

// The guarded step of that name ("syslog", "time", "thermal") waits at the gate.
void holdStep(const std::string &name, testing_support::Gate &gate);
void failAllocationsFrom(size_t bytes);
// The symbol-lookup preference as the crash report reads it, until reset.
void setSymbolicateCrashes(bool on);
// Runs `action` when the named step is reached ("annotation-file": between reading the annotation
// file and removing it). Replaces any hold.
void onStep(const std::string &name, std::function<void()> action);

inline const bool kSeamsRegistered = testing_support::seams::registerReset("Faultscribe", &reset);

} // namespace Faultscribe::testkit
