// Gzip compression of an open file into another, at a chosen level (zlib's 0 to 9, or -1 for its
// default).
//
// Invariants:
// - Everything from the source's offset to its end becomes one gzip member (RFC 1952) written at
//   the target's offset (its end when it appends); both descriptors stay open, the caller's.
// - The work goes in pieces of 64 KiB, so memory stays small whatever the file's size.
// - Any failure (a read, a write, zlib, a bad level) answers an error and truncates the target back
//   to where the member began, so no cut member survives: a reader finds the target as it was, and
//   an empty target stays empty.
#pragma once

#include <foundation/result.h>

#include <cstddef>

namespace Helmkit {

inline constexpr size_t kGzipPieceSize = 64 * 1024;

platform::Status gzipFile(int sourceFd, int targetFd, int level);

} // namespace Helmkit
