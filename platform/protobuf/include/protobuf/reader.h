// ProtoReader: reads fields from a byte span that it never leaves. A pushed limit bounds the reading
// of an embedded message; every read that would pass the current limit fails instead.
//
// Invariants: no read goes outside [begin, limit); a failed read leaves the position unspecified but
// in bounds, and the caller fails its whole parse; skipping nests groups no deeper than
// kMaximumGroupDepth, so no input can exhaust the stack.
#pragma once

#include <protobuf/wire.h>

#include <bit>
#include <span>
#include <string>
#include <vector>

namespace protobuf {

class ProtoReader {
public:
    explicit ProtoReader(std::span<const uint8_t> bytes)
        : cursor_(bytes.data()), limit_(bytes.data() + bytes.size()) {}

    bool atEnd() const { return cursor_ >= limit_; }
    size_t remaining() const { return static_cast<size_t>(limit_ - cursor_); }

    // Limits the reader to the next `length` bytes; fails when fewer remain. Returns the old limit
    // through `saved` for popLimit.
    bool pushLimit(uint64_t length, const uint8_t *&saved) {
        if (length > remaining())
            return false;
        saved = limit_;
        limit_ = cursor_ + length;
        return true;
    }
    // Moves to the current limit (what an embedded message left unread) and restores the old one.
    void popLimit(const uint8_t *saved) {
        cursor_ = limit_;
        limit_ = saved;
    }

    bool readVarint64(uint64_t &value) {
        if (cursor_ < limit_ && *cursor_ < 0x80) {
            value = *cursor_++;
            return true;
        }
        return readVarintSlow(value);
    }
    // The low 32 bits of a varint of up to ten bytes.
    bool readVarint32(uint32_t &value) {
        uint64_t wide = 0;
        if (!readVarint64(wide))
            return false;
        value = static_cast<uint32_t>(wide);
        return true;
    }
    bool readInt32(int32_t &value) {
        uint32_t bits = 0;
        if (!readVarint32(bits))
            return false;
        value = static_cast<int32_t>(bits);
        return true;
    }
    bool readTag(uint32_t &tag) { return readVarint32(tag); }
    // One raw byte: a bool is one byte on this wire, any non-zero byte YES.
    bool readBool(bool &value) {
        if (cursor_ >= limit_)
            return false;
        value = *cursor_++ != 0;
        return true;
    }
    bool readFixed32(uint32_t &value) { return readLittleEndian(value); }
    bool readFixed64(uint64_t &value) { return readLittleEndian(value); }
    bool readDouble(double &value) {
        uint64_t bits = 0;
        if (!readFixed64(bits))
            return false;
        value = std::bit_cast<double>(bits);
        return true;
    }
    // A length and that many bytes, as a view into the input.
    bool readLengthDelimited(std::span<const uint8_t> &bytes) {
        uint64_t length = 0;
        if (!readVarint64(length) || length > remaining())
            return false;
        bytes = {cursor_, static_cast<size_t>(length)};
        cursor_ += length;
        return true;
    }
    bool readBytes(std::vector<uint8_t> &bytes) {
        std::span<const uint8_t> view;
        if (!readLengthDelimited(view))
            return false;
        bytes.assign(view.begin(), view.end());
        return true;
    }
    bool readString(std::string &text) {
        std::span<const uint8_t> view;
        if (!readLengthDelimited(view))
            return false;
        text.assign(reinterpret_cast<const char *>(view.data()), view.size());
        return true;
    }

    // Skips the field whose tag was just read. Wire types 6 and 7, an end group without its start,
    // groups nested past the limit and short reads fail.
    bool skipField(uint32_t tag) { return skipField(tag, 0); }

private:
    bool readVarintSlow(uint64_t &value);
    bool skipField(uint32_t tag, int depth);
    template <typename T> bool readLittleEndian(T &value) {
        if (remaining() < sizeof(T))
            return false;
        T result = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            result |= static_cast<T>(cursor_[i]) << (8 * i);
        cursor_ += sizeof(T);
        value = result;
        return true;
    }

    const uint8_t *cursor_;
    const uint8_t *limit_;
};

} // namespace protobuf
