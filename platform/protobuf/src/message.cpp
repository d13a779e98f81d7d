/*
 * Serializes in two passes: byteSize() caches the embedded sizes that writeTo() then emits as
 * length prefixes.
 */
#include <protobuf/message.h>

namespace protobuf {

std::vector<uint8_t> ProtoMessage::data() const {
    std::vector<uint8_t> bytes(byteSize());
    ProtoWriter writer(bytes.data(), bytes.size());
    writeTo(writer);
    bytes.resize(writer.written());
    return bytes;
}

} // namespace protobuf
