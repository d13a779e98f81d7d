// Frame header and body codec. Placeholders are checked against the descriptors that actually came,
// so a body can never make the receiver look up a descriptor it does not hold.
#include <xpc/frame.h>

#include "little_endian.h"

#include <foundation/plist.h>

namespace platform::xpc {

namespace {

using detail::getU32;
using detail::getU64;
using detail::putU32;
using detail::putU64;

Error xpcError(int64_t code, std::string text) { return Error::make(kXPCErrorDomain, code, std::move(text)); }

// Every placeholder names a descriptor that came with the frame.
bool placeholdersResolve(const Value &v, size_t descriptorCount) {
    if (const auto *dict = v.asDictionary()) {
        // A dictionary with this key must be a complete placeholder; it is never searched as
        // ordinary content.
        if (const Value *kind = v.find("$xpc")) {
            const Value *index = v.find("$index");
            const std::string *k = kind->asText();
            auto i = index ? index->asUInt64() : std::nullopt;
            // With two descriptors, "fd" with index 1 passes, while index 2, an unknown kind or a
            // third key fails the whole message.
            return k && (*k == "fd" || *k == "shmem") && i && *i < descriptorCount && dict->size() == 2;
        }
        for (const auto &[key, child] : *dict)
            if (!placeholdersResolve(child, descriptorCount))
                return false;
    } else if (const auto *array = v.asArray()) {
        for (const auto &child : *array)
            if (!placeholdersResolve(child, descriptorCount))
                return false;
    }
    return true;
}

} // namespace

// Fixed layout: body length at byte 0, flags at 4, id at 8 and replyTo at 16, 24 bytes of fields
// in all. decodeHeader reads the same offsets, so the two must change together.
std::array<uint8_t, kFrameHeaderSize> encodeHeader(const FrameHeader &header) {
    std::array<uint8_t, kFrameHeaderSize> bytes{};
    putU32(bytes.data(), header.bodyLength);
    putU32(bytes.data() + 4, header.flags);
    putU64(bytes.data() + 8, header.id);
    putU64(bytes.data() + 16, header.replyTo);
    return bytes;
}

// The caller must supply a full header's worth of bytes. Nothing is validated here, so the body
// length is still whatever the sender wrote.
FrameHeader decodeHeader(const uint8_t *bytes) {
    return FrameHeader{getU32(bytes), getU32(bytes + 4), getU64(bytes + 8), getU64(bytes + 16)};
}

// Counts levels, the value itself included: a number or an empty array is 1, and a dictionary
// holding an array of numbers is 3. The result never exceeds `stopAt`, which also bounds the
// recursion, so a caller testing against a limit needs a `stopAt` above that limit.
size_t valueDepth(const Value &value, size_t stopAt) {
    if (stopAt == 0)
        return 0;
    size_t deepest = 0;
    if (const auto *dict = value.asDictionary()) {
        for (const auto &[key, child] : *dict) {
            deepest = std::max(deepest, valueDepth(child, stopAt - 1));
            // No further sibling can raise the capped result. With `stopAt` 2, a first child of
            // depth 1 already gives 2 and ends the loop.
            if (deepest + 1 >= stopAt)
                break;
        }
    } else if (const auto *array = value.asArray()) {
        for (const auto &child : *array) {
            deepest = std::max(deepest, valueDepth(child, stopAt - 1));
            if (deepest + 1 >= stopAt)
                break;
        }
    }
    return deepest + 1;
}

namespace {

// Both encoders run this before serializing, so a message with too many descriptors or too much
// nesting costs no encoding work.
Status checkEncodable(const Message &message) {
    if (message.descriptors().size() > kMaximumDescriptors)
        return xpcError(kXPCErrorTooManyDescriptors, "too many descriptors in one message");
    if (valueDepth(message.value()) > kMaximumDepth)
        return xpcError(kXPCErrorTooDeep, "message nested too deeply");
    return {};
}

Error oversize() { return xpcError(kXPCErrorOversize, "message body over the size limit"); }

} // namespace

Result<Data> encodeBody(const Message &message, size_t maximumBody) {
    PLATFORM_TRY(checkEncodable(message));
    PLATFORM_TRY_ASSIGN(Data body,
                        plist::write(message.value(), plist::Format::Binary, {.unsignedAs128 = true}));
    // The size is known only once the body is encoded; a body of exactly `maximumBody` bytes still
    // passes.
    if (body.size() > maximumBody)
        return oversize();
    return body;
}

Result<plist::GatheredBinary> encodeGatheredBody(const Message &message, size_t maximumBody) {
    PLATFORM_TRY(checkEncodable(message));
    PLATFORM_TRY_ASSIGN(plist::GatheredBinary body,
                        plist::writeBinaryGathered(message.value(), {.unsignedAs128 = true}));
    if (body.size() > maximumBody)
        return oversize();
    return body;
}

namespace {

Result<Message> messageFrom(Result<Value> decoded, std::vector<SharedDescriptor> descriptors) {
    // A body that decodes to something other than a dictionary is reported as undecodable too.
    if (!decoded.ok() || !decoded->isDictionary())
        return xpcError(kXPCErrorUndecodable, "undecodable message body");
    // Must come before the placeholder check, which recurses through the whole value with no depth
    // limit of its own.
    if (valueDepth(*decoded) > kMaximumDepth)
        return xpcError(kXPCErrorTooDeep, "message nested too deeply");
    if (!placeholdersResolve(*decoded, descriptors.size()))
        return xpcError(kXPCErrorMissingDescriptor, "message names a descriptor that did not come");
    return Message::fromWire(std::move(decoded).value(), std::move(descriptors));
}

} // namespace

Result<Message> decodeBody(const Data &body, std::vector<SharedDescriptor> descriptors) {
    // Checked before the body is parsed, so a frame with too many descriptors is refused whatever
    // its body holds.
    if (descriptors.size() > kMaximumDescriptors)
        return xpcError(kXPCErrorTooManyDescriptors, "too many descriptors in one frame");
    return messageFrom(plist::readValue(body), std::move(descriptors));
}

Result<Message> decodeBody(Data &body, plist::HeldData held, std::vector<SharedDescriptor> descriptors) {
    if (descriptors.size() > kMaximumDescriptors)
        return xpcError(kXPCErrorTooManyDescriptors, "too many descriptors in one frame");
    return messageFrom(plist::readValueHolding(body, std::move(held)), std::move(descriptors));
}

} // namespace platform::xpc
