// Status codes of the security layer. Every operation answers one of these 32-bit statuses (0 is
// success); operations that return Result<T> carry the status as the code of an error in
// platform::kStatusErrorDomain, so callers that only look at the number see the same value either way.
#pragma once

#include <foundation/error.h>

#include <cstdint>

namespace platform::security {

using Status = int32_t;

inline constexpr Status kStatusSuccess = 0;

// Ciphers, RSA and random bytes.
inline constexpr Status kStatusCipherParameterError = -4300;
inline constexpr Status kStatusCipherBufferTooSmall = -4301;
inline constexpr Status kStatusCipherDecodeError = -4304;
inline constexpr Status kStatusCipherUnimplemented = -4305;

// Keychain.
inline constexpr Status kStatusBadParameter = -50;
inline constexpr Status kStatusNoAccess = -25243;
inline constexpr Status kStatusNotAvailable = -25291;
inline constexpr Status kStatusDuplicateItem = -25299;
inline constexpr Status kStatusItemNotFound = -25300;
inline constexpr Status kStatusInteractionNotAllowed = -25308;

// The error form of a status, as Result<T> carries it.
inline Error statusError(Status status) { return Error(kStatusErrorDomain, status); }

} // namespace platform::security
