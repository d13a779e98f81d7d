// What Blocvault_testing sets and the controller reads.
#pragma once

#include <atomic>

namespace blocvault::detail {

// Registrations refused from now on, however the files are.
extern std::atomic<bool> refuseRegistration;

} // namespace blocvault::detail
