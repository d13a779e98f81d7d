// The errors the server client makes itself (domain "VKRConnectionErrorDomain") and the header that
// carries the session identifier. Errors of the URL-loading system pass through unchanged.
#pragma once

#include <foundation/error.h>

#include <cstdint>
#include <string>

namespace Diagnostics {

inline constexpr const char *VKRConnectionErrorDomain = "VKRConnectionErrorDomain";

// The transport finished without error but delivered no HTTP response.
inline constexpr int64_t VKRConnectionHTTPError = -1001;
// The request body could not be written as JSON; nothing was sent.
inline constexpr int64_t VKRConnectionJSONSerializationError = -1002;
// A result file reached the server but no reply confirmed it; the file is kept.
inline constexpr int64_t VKRConnectionUploadNotConfirmedError = -1050;
// A result file's upload could not be made (bad arguments, no digest, no URL); nothing was sent.
inline constexpr int64_t VKRConnectionUploadNotAttemptedError = -1051;

inline constexpr const char *VKRDiagnosticSessionIDKey = "Diagnostic-Session-ID";

inline platform::Error VKRConnectionError(int64_t code, std::string description) {
    return platform::Error::make(VKRConnectionErrorDomain, code, std::move(description));
}

} // namespace Diagnostics
