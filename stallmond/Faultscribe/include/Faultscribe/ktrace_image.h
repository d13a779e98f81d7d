// The kernel trace image as the trace capturer stores it, and the Base64 decoding its readers use.
//
// Image layout: a 20-byte header (version 0x55AA0101, thread count N, capture seconds, 0), N
// thread-map records of 28 bytes, zero padding to the next multiple of 4,096 (a whole page when
// already there), then 32-byte events.
//
// Decoding: characters outside the alphabet are skipped; "=" may only end the text (at most two,
// not in a group's first two places); every four symbols give three bytes, fewer after padding.
// Decoding never writes past its room: output that would not fit stops it as Full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Faultscribe {

inline constexpr uint32_t kTraceImageVersion = 0x55AA0101;
inline constexpr size_t kTraceHeaderSize = 20, kTraceThreadRecordSize = 28, kTraceEventSize = 32;

// Where the events of an image with `threads` map records start.
size_t traceEventsOffset(size_t threads);

enum class DecodeOutcome { Ok, InvalidPacket, Full };

struct DecodeResult {
    DecodeOutcome outcome = DecodeOutcome::Ok;
    size_t length = 0;   // bytes written
    std::string message; // the logged text of an invalid packet
};

// Decodes into `out` (at most `room` bytes); the decoded part stands also after an error.
DecodeResult decodeTraceBase64(std::string_view text, uint8_t *out, size_t room);

// Room the readers give: 3 × length ÷ 4, rounded down.
inline size_t decodeRoom(size_t textLength) { return 3 * (textLength / 4) + (3 * (textLength % 4)) / 4; }

} // namespace Faultscribe
