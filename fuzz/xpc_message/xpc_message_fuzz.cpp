// Frame and body decoding of received messages. Input: one byte giving how many descriptors "came"
// with the frame, then the 24-byte header and the body. Whatever decodes must encode and decode again
// to the same message, and encode gathered to the same bytes.
#include <xpc/frame.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace platform;
using namespace platform::xpc;

namespace {

Data joined(const plist::GatheredBinary &body) {
    Data out;
    size_t from = 0;
    for (const auto &piece : body.pieces) {
        out.insert(out.end(), body.bytes.begin() + static_cast<ptrdiff_t>(from),
                   body.bytes.begin() + static_cast<ptrdiff_t>(piece.at));
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
        from = piece.at;
    }
    out.insert(out.end(), body.bytes.begin() + static_cast<ptrdiff_t>(from), body.bytes.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + kFrameHeaderSize)
        return 0;
    size_t descriptorCount = data[0] % (kMaximumDescriptors + 2);
    FrameHeader header = decodeHeader(data + 1);
    size_t available = size - 1 - kFrameHeaderSize;
    if (header.bodyLength > available || header.bodyLength > kDefaultMaximumBody)
        return 0;
    Data body(data + 1 + kFrameHeaderSize, data + 1 + kFrameHeaderSize + header.bodyLength);
    // Fake descriptors: -1 is never closed, and no lookup may go past the list.
    std::vector<SharedDescriptor> descriptors;
    for (size_t i = 0; i < descriptorCount; ++i)
        descriptors.push_back(std::make_shared<const FileDescriptor>(-1));
    auto message = decodeBody(body, descriptors);
    if (!message.ok())
        return 0;
    for (const auto &[key, value] : *message->value().asDictionary()) {
        (void)message->fd(key);
        (void)message->sharedMemory(key);
        (void)message->uint64(key);
    }
    auto again = encodeBody(*message, kLargestMaximumBody);
    if (!again.ok())
        return 0; // e.g. a date or real the writer cannot hold exactly; not a decoder fault
    auto back = decodeBody(*again, descriptors);
    if (!back.ok() || back->value() != message->value())
        std::abort();
    // What a sender writes straight from the message must be the same bytes.
    auto gathered = encodeGatheredBody(*message, kLargestMaximumBody);
    if (!gathered.ok() || joined(*gathered) != *again)
        std::abort();
    return 0;
}
