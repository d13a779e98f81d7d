// Reading and sizing helpers the wire message classes share.
#pragma once

#include <protobuf/message.h>

#include <foundation/text.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fl::wire {

using protobuf::ProtoReader;
using protobuf::WireType;

// The field loop of every message: tags are read while bytes remain (so the end is never taken for
// tag 0); an end group ends the message; wire types 6 and 7 fail; `field` reads a known number in
// its declared encoding and answers none for an unknown one, which is then skipped.
template <typename ReadField> bool readFields(ProtoReader &reader, ReadField &&field) {
    while (!reader.atEnd()) {
        uint32_t tag = 0;
        if (!reader.readTag(tag))
            return false;
        const WireType type = protobuf::wireType(tag);
        if (type == WireType::EndGroup)
            return true;
        if (static_cast<uint8_t>(type) > 5)
            return false;
        std::optional<bool> read = field(protobuf::fieldNumber(tag), tag);
        if (!(read ? *read : reader.skipField(tag)))
            return false;
    }
    return true;
}

// Text that is not valid UTF-8 reads as absent; the parse goes on.
inline bool readText(ProtoReader &reader, std::optional<std::string> &text) {
    std::span<const uint8_t> bytes;
    if (!reader.readLengthDelimited(bytes))
        return false;
    text = platform::textFromUTF8(bytes);
    return true;
}
inline bool readTextElement(ProtoReader &reader, std::vector<std::string> &list) {
    std::optional<std::string> text;
    if (!readText(reader, text))
        return false;
    if (text)
        list.push_back(std::move(*text));
    return true;
}
inline bool readData(ProtoReader &reader, std::optional<std::vector<uint8_t>> &bytes) {
    return reader.readBytes(bytes.emplace());
}
template <typename T> bool readScalarInt32(ProtoReader &reader, T &field) {
    field.has = true;
    return reader.readInt32(field.value);
}
template <typename T> bool readScalarUInt64(ProtoReader &reader, T &field) {
    field.has = true;
    return reader.readVarint64(field.value);
}
template <typename T> bool readScalarBool(ProtoReader &reader, T &field) {
    field.has = true;
    return reader.readBool(field.value);
}
template <typename T> bool readScalarDouble(ProtoReader &reader, T &field) {
    field.has = true;
    return reader.readDouble(field.value);
}
// An embedded message is appended first, then read from its bytes.
template <typename M> bool readElement(ProtoReader &reader, std::vector<M> &list) {
    return protobuf::ProtoMessage::readEmbedded(reader, list.emplace_back());
}

inline size_t textSize(uint32_t field, size_t length) {
    return protobuf::tagSize(field) + protobuf::lengthDelimitedSize(length);
}
template <typename M> size_t elementsSize(uint32_t field, const std::vector<M> &list) {
    size_t size = 0;
    for (const M &m : list)
        size += protobuf::ProtoMessage::embeddedSize(field, m);
    return size;
}
template <typename M>
void writeElements(protobuf::ProtoWriter &writer, uint32_t field, const std::vector<M> &list) {
    for (const M &m : list)
        protobuf::ProtoMessage::writeEmbedded(writer, field, m);
}

// The hash of a field as the message classes combine them.
inline size_t hashInteger(uint64_t value) { return static_cast<size_t>(value * 2654435761u); }
template <typename T> size_t hashOf(const T &value) { return std::hash<T>{}(value); }
inline size_t hashOf(const std::vector<uint8_t> &bytes) {
    return std::hash<std::string_view>{}({reinterpret_cast<const char *>(bytes.data()), bytes.size()});
}
template <typename T> size_t hashOptional(const std::optional<T> &value) {
    return value ? hashOf(*value) : 0;
}
template <typename T> size_t hashList(const std::vector<T> &list) {
    size_t h = 0;
    for (const T &element : list) {
        if constexpr (requires { element.hash(); })
            h = h * 31 + element.hash();
        else
            h = h * 31 + hashOf(element);
    }
    return h;
}

} // namespace fl::wire
