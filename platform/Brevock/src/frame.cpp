// Frame encoding and the stream decoder.
#include <Brevock/frame.h>

#include <foundation/plist.h>

namespace Brevock {

using platform::Data;
using platform::Error;
using platform::Result;
using platform::Value;

// Turns property-list values into frames, a big-endian length of four bytes and then a binary
// body, and back again. A body of 300 bytes gets the header 00 00 01 2C. FrameDecoder collects
// stream bytes through feed and gives out one frame per call of next, so a caller repeats next
// until it answers NeedMore.
Result<Data> encodeFrame(const Value &message) {
    PLATFORM_TRY_ASSIGN(Data body, platform::plist::write(message, platform::plist::Format::Binary));
    if (body.size() > kMaximumFrameBody)
        return Error::posix(EMSGSIZE, "a frame body over 1 MiB");
    const auto size = static_cast<uint32_t>(body.size());
    Data frame{static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

uint32_t frameLength(const uint8_t header[kFrameHeaderSize]) {
    return (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
           uint32_t(header[3]);
}

Result<Value> decodeFrameBody(const Data &body) { return platform::plist::readValue(body); }

void FrameDecoder::feed(const uint8_t *bytes, size_t size) {
    if (!failed_ && size > 0)
        buffer_.insert(buffer_.end(), bytes, bytes + size);
}

FrameDecoder::State FrameDecoder::next(Value &out) {
    // A failure is final: feed then drops its input and next repeats the same state.
    if (failed_)
        return *failed_;
    if (buffer_.size() < kFrameHeaderSize)
        return State::NeedMore;
    const uint32_t length = frameLength(buffer_.data());
    // Checked as soon as the header is in, so an oversized body is never waited for or collected.
    if (length > kMaximumFrameBody) {
        buffer_.clear();
        return *(failed_ = State::TooLarge);
    }
    // Nothing has been taken from the buffer yet, so the next call reads the same header again.
    if (buffer_.size() < kFrameHeaderSize + length)
        return State::NeedMore;
    Data body(buffer_.begin() + kFrameHeaderSize, buffer_.begin() + kFrameHeaderSize + length);
    buffer_.erase(buffer_.begin(), buffer_.begin() + kFrameHeaderSize + length);
    auto value = decodeFrameBody(body);
    if (!value.ok()) {
        buffer_.clear();
        return *(failed_ = State::Malformed);
    }
    out = std::move(*value);
    return State::Frame;
}

} // namespace Brevock
