// Frame and body decoding of received messages. Input: one byte giving how many descriptors "came"
// with the frame, then the 24-byte header and the body. Whatever decodes must encode and decode again
// to the same message, and encode gathered to the same bytes; read with any part of it held apart, the
// body must give the same value.
#include <xpc/frame.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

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

// Equality that also holds between two NaNs of the same bits, which a hostile body may carry.
bool same(const Value &a, const Value &b) {
    const Value::Storage &x = a.storage(), &y = b.storage();
    if (x.index() != y.index())
        return false;
    if (const double *d = std::get_if<double>(&x))
        return std::bit_cast<uint64_t>(*d) == std::bit_cast<uint64_t>(std::get<double>(y));
    if (const Date *d = std::get_if<Date>(&x))
        return std::bit_cast<uint64_t>(d->secondsSinceReferenceDate) ==
               std::bit_cast<uint64_t>(std::get<Date>(y).secondsSinceReferenceDate);
    if (const Value::Array *items = a.asArray())
        return std::equal(items->begin(), items->end(), b.asArray()->begin(), b.asArray()->end(), same);
    if (const Value::Dictionary *entries = a.asDictionary())
        return std::equal(
            entries->begin(), entries->end(), b.asDictionary()->begin(), b.asDictionary()->end(),
            [](const auto &e, const auto &f) { return e.first == f.first && same(e.second, f.second); });
    return a == b;
}

// Reading with [at, at + size) held apart, and the body's copy of it blanked, must give exactly what
// the whole body gives.
void checkHolding(const Data &body, const Value &whole, size_t at, size_t size) {
    Data gapped = body;
    plist::HeldData held{.at = at,
                         .bytes = Data(body.begin() + static_cast<ptrdiff_t>(at),
                                       body.begin() + static_cast<ptrdiff_t>(at + size))};
    std::fill_n(gapped.begin() + static_cast<ptrdiff_t>(at), size, uint8_t{0xFF});
    auto value = plist::readValueHolding(gapped, std::move(held));
    if (!value.ok() || !same(*value, whole))
        std::abort();
}

// The ranges a receiver would hold: the bytes of what looks like a data object (marker 0x4n, its
// count inline or in a following 1, 2, 4 or 8-byte integer). The first few are enough to reach every
// path without slowing the fuzzer.
std::vector<std::pair<size_t, size_t>> dataLikeRanges(const Data &body) {
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t pos = 0; pos < body.size() && ranges.size() < 4; ++pos) {
        if ((body[pos] >> 4) != 0x4)
            continue;
        size_t start = pos + 1;
        uint64_t count = body[pos] & 0xF;
        if (count == 0xF) {
            if (start >= body.size() || (body[start] >> 4) != 0x1 || (body[start] & 0xF) > 3)
                continue;
            size_t width = size_t{1} << (body[start] & 0xF);
            if (width > body.size() - start - 1)
                continue;
            count = 0;
            for (size_t i = 0; i < width; ++i)
                count = (count << 8) | body[start + 1 + i];
            start += 1 + width;
        }
        if (count > 0 && start <= body.size() && count <= body.size() - start)
            ranges.emplace_back(start, static_cast<size_t>(count));
    }
    return ranges;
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
    // Held ranges: each data-like object's bytes, and one anywhere, placed by the header's id and
    // reply-to fields (which the body decoder never looks at).
    auto whole = plist::readValue(body);
    if (!whole.ok())
        std::abort();
    for (auto [at, length] : dataLikeRanges(body))
        checkHolding(body, *whole, at, length);
    size_t anyAt = static_cast<size_t>(header.id % (body.size() + 1));
    checkHolding(body, *whole, anyAt, static_cast<size_t>(header.replyTo % (body.size() - anyAt + 1)));
    auto again = encodeBody(*message, kLargestMaximumBody);
    if (!again.ok())
        return 0; // e.g. a date or real the writer cannot hold exactly; not a decoder fault
    auto back = decodeBody(*again, descriptors);
    if (!back.ok() || !same(back->value(), message->value()))
        std::abort();
    // What a sender writes straight from the message must be the same bytes.
    auto gathered = encodeGatheredBody(*message, kLargestMaximumBody);
    if (!gathered.ok() || joined(*gathered) != *again)
        std::abort();
    return 0;
}
