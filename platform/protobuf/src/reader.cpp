/*
 * Holds the reader's longer paths: varints that are not a single byte, and stepping over a field
 * the caller does not want. Skipping a group recurses through its fields until its end tag, and
 * each step checks the current limit before it moves the cursor.
 */
#include <protobuf/reader.h>

namespace protobuf {

bool ProtoReader::readVarintSlow(uint64_t &value) {
    uint64_t result = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (cursor_ >= limit_)
            return false;
        const uint8_t byte = *cursor_++;
        // The lowest seven bits come first: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. Of the tenth
        // byte, at shift 63, only the lowest bit fits.
        result |= static_cast<uint64_t>(byte & 0x7F) << (shift < 64 ? shift : 63);
        if (byte < 0x80) {
            value = result;
            return true;
        }
    }
    // More than ten bytes is no varint.
    return false;
}

bool ProtoReader::skipField(uint32_t tag, int depth) {
    switch (wireType(tag)) {
    case WireType::Varint: {
        uint64_t ignored = 0;
        return readVarint64(ignored);
    }
    case WireType::Fixed64:
        if (remaining() < 8)
            return false;
        cursor_ += 8;
        return true;
    case WireType::LengthDelimited: {
        std::span<const uint8_t> ignored;
        return readLengthDelimited(ignored);
    }
    case WireType::StartGroup: {
        if (depth >= kMaximumGroupDepth)
            return false;
        for (;;) {
            uint32_t inner = 0;
            if (!readTag(inner))
                return false;
            // The first end tag at this level closes the group, so its field number must match the
            // start.
            if (wireType(inner) == WireType::EndGroup)
                return fieldNumber(inner) == fieldNumber(tag);
            if (!skipField(inner, depth + 1))
                return false;
        }
    }
    case WireType::Fixed32:
        if (remaining() < 4)
            return false;
        cursor_ += 4;
        return true;
    case WireType::EndGroup:
    default:
        return false;
    }
}

} // namespace protobuf
