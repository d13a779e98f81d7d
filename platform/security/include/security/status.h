// SecurityStatus codes of the security layer. Every operation answers one of these 32-bit statuses (0 is
// success); operations that return Result<T> carry the status as the code of an error in
// platform::kStatusErrorDomain, so callers that only look at the number see the same value either way.
#pragma once

#include <foundation/error.h>

#include <cstdint>

namespace platform::security {

using SecurityStatus = int32_t;

inline constexpr SecurityStatus kStatusSuccess = 0;

// Ciphers, RSA and random bytes.
inline constexpr SecurityStatus kStatusCipherParameterError = -4300;
inline constexpr SecurityStatus kStatusCipherBufferTooSmall = -4301;
inline constexpr SecurityStatus kStatusCipherDecodeError = -4304;
inline constexpr SecurityStatus kStatusCipherUnimplemented = -4305;

// Keychain.
inline constexpr SecurityStatus kStatusBadParameter = -50;
inline constexpr SecurityStatus kStatusNoAccess = -25243;
inline constexpr SecurityStatus kStatusNotAvailable = -25291;
inline constexpr SecurityStatus kStatusDuplicateItem = -25299;
inline constexpr SecurityStatus kStatusItemNotFound = -25300;
inline constexpr SecurityStatus kStatusInteractionNotAllowed = -25308;

// The error form of a status, as Result<T> carries it.
inline Error statusError(SecurityStatus status) { return Error(kStatusErrorDomain, status); }

} // namespace platform::security
