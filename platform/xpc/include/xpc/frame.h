// The wire frame: a 24-byte little-endian header (body length u32, flags u32, id u64, reply-to u64)
// followed by a binary property-list body whose unsigned integers are written as 16-byte integers so
// their kind survives. Descriptors ride with the header as SCM_RIGHTS. Decoding never trusts a length,
// an index or a depth from the peer.
#pragma once

#include <xpc/message.h>

#include <foundation/plist.h>
#include <foundation/result.h>

#include <array>
#include <cstdint>
#include <vector>

namespace platform::xpc {

inline constexpr size_t kFrameHeaderSize = 24;
inline constexpr uint32_t kFrameWantsReply = 1u << 0;
inline constexpr uint32_t kFrameIsReply = 1u << 1;
// Sent by a server that cancels (or refuses) a client, so the client can tell Invalid from a server
// that merely went away (Interrupted). Its body is empty.
inline constexpr uint32_t kFrameInvalidate = 1u << 2;

inline constexpr size_t kDefaultMaximumBody = 16u << 20;
inline constexpr size_t kLargestMaximumBody = 256u << 20;
inline constexpr size_t kMaximumDescriptors = 64;
inline constexpr size_t kMaximumDepth = 512;

// Errors of the messaging layer, in kXPCErrorDomain.
inline constexpr const char *kXPCErrorDomain = "XPCErrorDomain";
enum XPCErrorCode : int64_t {
    kXPCErrorOversize = 1,
    kXPCErrorUndecodable = 2,
    kXPCErrorTooManyDescriptors = 3,
    kXPCErrorMissingDescriptor = 4,
    kXPCErrorTooDeep = 5,
    kXPCErrorInvalidName = 6,
    kXPCErrorConnectionInvalid = 7,
    kXPCErrorConnectionInterrupted = 8,
    kXPCErrorTimedOut = 9,
    kXPCErrorNameInUse = 10,
};

struct FrameHeader {
    uint32_t bodyLength = 0;
    uint32_t flags = 0;
    uint64_t id = 0;
    uint64_t replyTo = 0;
};

std::array<uint8_t, kFrameHeaderSize> encodeHeader(const FrameHeader &header);
FrameHeader decodeHeader(const uint8_t *bytes);

// The body of a message; fails on a body over `maximumBody`, too many descriptors or too deep a value.
Result<Data> encodeBody(const Message &message, size_t maximumBody = kDefaultMaximumBody);
// The same body gathered: the bytes of large data and text stay in the message (which must outlive
// the result) for a sender that writes them straight from there.
Result<plist::GatheredBinary> encodeGatheredBody(const Message &message,
                                                 size_t maximumBody = kDefaultMaximumBody);
// A message from a received body and the descriptors that came with it. Fails on an undecodable or
// non-dictionary body, too deep a value, or a placeholder naming a descriptor that did not come.
Result<Message> decodeBody(const Data &body, std::vector<SharedDescriptor> descriptors);
// The same for a body whose bytes from `held.at` on are in `held` (see plist::readValueHolding).
Result<Message> decodeBody(Data &body, plist::HeldData held, std::vector<SharedDescriptor> descriptors);

// Nesting depth of a value (a scalar is 1).
size_t valueDepth(const Value &value, size_t stopAt = kMaximumDepth + 1);

} // namespace platform::xpc
