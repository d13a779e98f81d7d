// The registry of test-seam resets: each `<lib>_testing` library registers, once beside its seams,
// the function that turns every one of them off, and DeviceEnvironment runs them all when a test
// ends, so no fixture lists them.
//
// Invariants: registration is idempotent per name; resets run in registration order, on the
// calling thread.
#pragma once

namespace testing_support::seams {

using Reset = void (*)();

// Answers true so that a namespace-scope constant can register at start-up:
//   const bool kRegistered = testing_support::seams::registerReset("security", &reset);
bool registerReset(const char *name, Reset reset);
// Runs every registered reset.
void resetAll();

} // namespace testing_support::seams
