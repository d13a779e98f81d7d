// The link's frames: a 4-byte big-endian length of what follows, one type byte, and a binary property
// list whose top is a dictionary. A frame holds at most 16 MiB after its length.
//
// Invariants: decoding never trusts the peer: an unknown type, an oversize length, a body that is not
// a readable dictionary are errors, never a read out of bounds. Writing a frame is one gathered write
// loop, so large data goes from where it lies.
#pragma once

#include <foundation/plist.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>

namespace tellis::link {

enum class FrameType : uint8_t {
    Hello = 1,   // identifier, nonce, version
    Proof = 2,   // the pairing-key proofs of the hello exchange
    Payload = 3, // a payload's envelope, with its bytes when small
    Chunk = 4,   // the next piece of a payload's bytes
    Stored = 5,  // the receiving daemon holds the payload
    Failed = 6,  // the receiving daemon refused the payload
    Receipt = 7, // the receiving program has seen the payload
    Cancel = 8,  // the sender gave up a payload whose bytes were under way
    Roll = 9,    // a step of a key roll
    AboutRequest = 10,
    AboutAnswer = 11,
    Nearby = 12, // the sender's nearness switched
};

inline constexpr size_t kMaximumFrameLength = 16u << 20; // type byte and body
inline constexpr size_t kFrameHeaderLength = 5;          // length and type
inline constexpr size_t kChunkLength = 1u << 20;

bool isKnownFrameType(uint8_t type);
const char *frameTypeName(FrameType type);

struct Frame {
    FrameType type = FrameType::Hello;
    platform::Value body; // a dictionary
};

// The bytes of a frame, its large data left in `body` (which must outlive the result).
platform::Result<platform::plist::GatheredBinary> encodeFrame(FrameType type, const platform::Value &body);
// A frame from its type byte and body.
platform::Result<Frame> decodeFrame(uint8_t type, const platform::Data &body);
// The frame after its 4-byte length: `bytes` is the type byte and the body.
platform::Result<Frame> decodeFrame(const platform::Data &bytes);
// The length a header announces, or an error when it is 0 or over the maximum.
platform::Result<size_t> decodeLength(const uint8_t header[4]);

// Reads frames from a stream socket, one at a time.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    // The next frame; none at a clean end of the stream (between frames). Errors: a read error, a cut
    // frame, or an undecodable one.
    platform::Result<std::optional<Frame>> next();

private:
    int fd_;
    platform::Data buffer_;
};

// Writes the whole frame (retrying short writes); fails when the peer is gone.
platform::Status writeFrame(int fd, FrameType type, const platform::Value &body);

} // namespace tellis::link
