// Stream protection: a file's bytes sealed with AES-256-GCM under a fresh random 32-byte key, in
// records of at most 64 KiB after the header "VNK1"; the last record is flagged, so a cut, a record
// moved or a byte changed anywhere makes exposing fail.
//
// Record: a 4-byte big-endian word (plaintext length, top bit set on the last record), then the
// sealed plaintext and its 16-byte tag. Record i's nonce is 4 zero bytes and i as 8 big-endian bytes;
// its associated data the header, the nonce's counter and the length word.
//
// Invariants: protect fills `key` only on success; expose writes only plaintext of records that
// verified, but a failure may come after some were written, so the caller removes its output then.
#pragma once

#include <foundation/file_stream.h>
#include <foundation/value.h>

#include <cstddef>

namespace varnisk {

inline constexpr char kStreamMagic[4] = {'V', 'N', 'K', '1'};
inline constexpr size_t kRecordSize = 64 * 1024;
inline constexpr size_t kKeySize = 32;

// Results: 0 success, else one of these.
enum StreamResult : long {
    kStreamSuccess = 0,
    kStreamParameterError = -1, // a stream that is not open, a key of the wrong size or not empty
    kStreamReadError = -2,
    kStreamWriteError = -3,
    kStreamFormatError = -4, // no header, a bad length word, a cut, bytes after the last record
    kStreamAuthenticationError = -5,
    kStreamRandomError = -6,
};

long protectStream(platform::streams::FileReadStream &in, platform::streams::FileWriteStream &out,
                   platform::Data &key);
long exposeStream(platform::streams::FileReadStream &in, platform::streams::FileWriteStream &out,
                  const platform::Data &key);

} // namespace varnisk
