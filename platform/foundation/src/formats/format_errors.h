// Errors shared by the wire-format readers and writers, so every format words its failures the same
// way: reading fails with 3840 (corrupt), writing with 3851 (invalid), archives with 4864, all in the
// general domain.
#pragma once

#include <foundation/error.h>

#include <string>

namespace platform::formats {

inline Error readError(std::string description) {
    return Error::make(kGeneralErrorDomain, kPropertyListReadCorruptError, std::move(description));
}

inline Error writeError(std::string description) {
    return Error::make(kGeneralErrorDomain, kPropertyListWriteInvalidError, std::move(description));
}

inline Error archiveError(std::string description) {
    return Error::make(kGeneralErrorDomain, kCoderReadCorruptError, std::move(description));
}

// Nesting limit of every reader: deeper input is refused rather than risking the stack.
inline constexpr size_t kMaxDepth = 512;

} // namespace platform::formats
