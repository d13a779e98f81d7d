// Frames between a computer and the phone: a 4-byte big-endian body length, then an XML or binary
// property-list body of at most 1 MiB.
//
// Invariants: the decoder never holds more than one frame's header and body; once it reports a
// too-large or malformed frame it reports the same for every later call (the stream is lost).
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Brevock {

inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kMaximumFrameBody = 1024 * 1024;

// The frame of `message` with a binary property-list body; an error when it cannot be written or its
// body is over the limit.
platform::Result<platform::Data> encodeFrame(const platform::Value &message);
// The body length a header announces.
uint32_t frameLength(const uint8_t header[kFrameHeaderSize]);
// A frame body read as a property list (any kind of value).
platform::Result<platform::Value> decodeFrameBody(const platform::Data &body);

// A byte stream cut into frames, for readers that own the stream.
class FrameDecoder {
public:
    enum class State { NeedMore, Frame, TooLarge, Malformed };

    void feed(const uint8_t *bytes, size_t size);
    // The next complete frame into `out`, or why there is none.
    State next(platform::Value &out);
    // Bytes taken in that no frame has used yet.
    size_t buffered() const { return buffer_.size(); }

private:
    platform::Data buffer_;
    std::optional<State> failed_;
};

} // namespace Brevock
