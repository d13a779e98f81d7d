// Secure random bytes, only from OpenSSL's generator (a test library may substitute a seeded source;
// no program can).
#pragma once

#include <security/status.h>

#include <cstdint>
#include <span>

namespace platform::security {

// Fills `out` completely, answering kStatusSuccess, or leaves it untouched and answers
// kStatusNotAvailable when the generator fails.
SecurityStatus copyRandomBytes(std::span<uint8_t> out);

} // namespace platform::security
