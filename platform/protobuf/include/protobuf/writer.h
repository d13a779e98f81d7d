// ProtoWriter: writes fields into a buffer whose size a size pass computed beforehand, so a message
// is written with one allocation and no growth checks beyond one bound.
//
// Invariants: nothing is ever written past the buffer; a write that would not fit writes nothing and
// marks the writer failed (a size pass that disagrees with the write pass is a fault, not a crash).
#pragma once

#include <protobuf/wire.h>

#include <cstring>
#include <span>
#include <string_view>

namespace protobuf {

class ProtoWriter {
public:
    ProtoWriter(uint8_t *buffer, size_t capacity)
        : begin_(buffer), cursor_(buffer), end_(buffer + capacity) {}

    size_t written() const { return static_cast<size_t>(cursor_ - begin_); }
    bool failed() const { return failed_; }

    void writeVarint(uint64_t value) {
        if (static_cast<size_t>(end_ - cursor_) < 10 && !fits(varintSize(value)))
            return;
        while (value >= 0x80) {
            *cursor_++ = static_cast<uint8_t>(value | 0x80);
            value >>= 7;
        }
        *cursor_++ = static_cast<uint8_t>(value);
    }
    void writeTag(uint32_t field, WireType type) { writeVarint(makeTag(field, type)); }
    void writeFixed32(uint32_t value) { writeLittleEndian(value); }
    void writeFixed64(uint64_t value) { writeLittleEndian(value); }
    void writeRaw(std::span<const uint8_t> bytes) {
        if (!fits(bytes.size()))
            return;
        if (!bytes.empty())
            std::memcpy(cursor_, bytes.data(), bytes.size());
        cursor_ += bytes.size();
    }

    // Whole fields.
    void writeVarintField(uint32_t field, uint64_t value) {
        writeTag(field, WireType::Varint);
        writeVarint(value);
    }
    void writeInt32Field(uint32_t field, int32_t value) {
        writeVarintField(field, static_cast<uint64_t>(static_cast<int64_t>(value)));
    }
    void writeBoolField(uint32_t field, bool value) { writeVarintField(field, value ? 1 : 0); }
    void writeDoubleField(uint32_t field, double value) {
        writeTag(field, WireType::Fixed64);
        writeFixed64(std::bit_cast<uint64_t>(value));
    }
    void writeFixed32Field(uint32_t field, uint32_t value) {
        writeTag(field, WireType::Fixed32);
        writeFixed32(value);
    }
    void writeBytesField(uint32_t field, std::span<const uint8_t> bytes) {
        writeLengthDelimitedHeader(field, bytes.size());
        writeRaw(bytes);
    }
    void writeStringField(uint32_t field, std::string_view text) {
        writeBytesField(field, {reinterpret_cast<const uint8_t *>(text.data()), text.size()});
    }
    // The tag and length of an embedded message or packed run; its bytes follow.
    void writeLengthDelimitedHeader(uint32_t field, size_t length) {
        writeTag(field, WireType::LengthDelimited);
        writeVarint(length);
    }

private:
    bool fits(size_t count) {
        if (failed_ || static_cast<size_t>(end_ - cursor_) < count) {
            failed_ = true;
            return false;
        }
        return true;
    }
    template <typename T> void writeLittleEndian(T value) {
        if (!fits(sizeof(T)))
            return;
        for (size_t i = 0; i < sizeof(T); ++i)
            cursor_[i] = static_cast<uint8_t>(value >> (8 * i));
        cursor_ += sizeof(T);
    }

    uint8_t *begin_;
    uint8_t *cursor_;
    uint8_t *end_;
    bool failed_ = false;
};

} // namespace protobuf
