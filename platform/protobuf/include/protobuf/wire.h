// Wire-format basics shared by the writer, the reader and the message classes: wire types, tags and
// the encoded sizes a size pass adds up.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace protobuf {

enum class WireType : uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

constexpr uint32_t makeTag(uint32_t field, WireType type) {
    return (field << 3) | static_cast<uint32_t>(type);
}
constexpr uint32_t fieldNumber(uint32_t tag) { return tag >> 3; }
constexpr WireType wireType(uint32_t tag) { return static_cast<WireType>(tag & 7); }

constexpr size_t varintSize(uint64_t value) {
    // 1 + (bits above the first seven) / 7, without a loop.
    return (static_cast<size_t>(std::bit_width(value | 1)) * 9 + 64) / 64;
}
// A negative int32 travels as its 64-bit sign extension: always ten bytes.
constexpr size_t int32Size(int32_t value) {
    return value < 0 ? 10 : varintSize(static_cast<uint64_t>(value));
}
constexpr size_t tagSize(uint32_t field) { return varintSize(static_cast<uint64_t>(field) << 3); }
constexpr size_t lengthDelimitedSize(size_t length) { return varintSize(length) + length; }

// Groups nest no deeper than this while they are skipped.
constexpr int kMaximumGroupDepth = 64;

} // namespace protobuf
