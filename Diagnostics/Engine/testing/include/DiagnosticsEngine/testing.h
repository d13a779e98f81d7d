// The engine's test seams: the reset of the stub tests' control (rules, releases, the record of
// starts), registered with the test environment's resets.
#pragma once

namespace Diagnostics::engine_testing {

void reset();
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Diagnostics::engine_testing
