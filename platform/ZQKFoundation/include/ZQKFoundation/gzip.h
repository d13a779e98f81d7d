// gzip (RFC 1952) on zlib: compressing a byte string, recognising gzip data by its magic, and an
// inflate that stops at an output limit, so a small input cannot make unbounded output.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstddef>

namespace zqk {

inline constexpr const char *kGzipErrorDomain = "ZQKGzipErrorDomain";
enum GzipError : int64_t {
    kGzipCorrupt = 1,        // not gzip, damaged, cut, or bytes after the member
    kGzipOutputTooLarge = 2, // the output would pass the limit
    kGzipFailed = 3,         // zlib could not run
};

// Starts with the gzip magic 1F 8B.
bool isGzip(const platform::Data &bytes);
platform::Result<platform::Data> gzipCompress(const platform::Data &bytes);
// The one member's bytes; an error when they would be more than `limit`.
platform::Result<platform::Data> gzipInflate(const platform::Data &bytes, size_t limit);

} // namespace zqk
