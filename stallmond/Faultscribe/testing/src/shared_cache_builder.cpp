/*
 * Writes a small shared cache into one zeroed buffer. Each image gets a 32-byte table record, a
 * header slot of fixed stride and a path appended after the previous one, and the record points at
 * the other two. Sixteen header slots fit before the paths begin: 0x2000 + 16 * 0x400 = 0x6000.
 */
#include <Faultscribe/shared_cache_builder.h>

#include <algorithm>
#include <cstring>

namespace Faultscribe::testkit {

namespace {

// Keeps the low 32 bits of v, in the host's byte order.
void put32(std::vector<uint8_t> &b, size_t at, uint64_t v) {
    auto value = static_cast<uint32_t>(v);
    std::memcpy(b.data() + at, &value, 4);
}

void put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

} // namespace

std::vector<uint8_t> buildSharedCache(const std::vector<CacheImage> &images,
                                      const std::array<uint8_t, 16> &cacheUUID, const std::string &magic,
                                      size_t size) {
    bool wide = magic.find("64") != std::string::npos;
    std::vector<uint8_t> b(std::max<size_t>(size, kCacheHeaders + images.size() * kCacheHeaderStride));
    // At most 15 bytes are copied, so byte 16 stays zero and ends the magic.
    std::memcpy(b.data(), magic.data(), std::min<size_t>(magic.size(), 15));
    put32(b, 16, kCacheMappingTable);
    put32(b, 20, 1);
    put32(b, 24, kCacheImageTable);
    put32(b, 28, images.size());
    std::memcpy(b.data() + 88, cacheUUID.data(), 16);
    // The one mapping starts at file offset 0, so an address is the base plus the file offset, as
    // the image records below assume.
    put64(b, kCacheMappingTable, kCacheBaseAddress);
    put64(b, kCacheMappingTable + 8, b.size());
    put64(b, kCacheMappingTable + 16, 0);
    size_t pathAt = kCachePaths;
    for (size_t i = 0; i < images.size(); ++i) {
        const auto &image = images[i];
        size_t record = kCacheImageTable + i * 32;
        size_t header = kCacheHeaders + i * kCacheHeaderStride;
        put64(b, record, kCacheBaseAddress + header);
        put64(b, record + 8, 1000 + i);
        put64(b, record + 16, 2000 + i);
        put32(b, record + 24, pathAt);
        std::memcpy(b.data() + pathAt, image.path.c_str(), image.path.size() + 1);
        pathAt += image.path.size() + 1;
        // Sizes of the Mach-O header and segment command, 64-bit or 32-bit.
        size_t headerSize = wide ? 32 : 28, segmentSize = wide ? 72 : 56;
        size_t at = header + headerSize;
        uint32_t count = 0;
        if (image.uuid) {
            // LC_UUID: 8 bytes of command and size, then the 16 of the UUID.
            put32(b, at, 27);
            put32(b, at + 4, 24);
            std::memcpy(b.data() + at + 8, image.uuid->data(), 16);
            at += 24;
            ++count;
        }
        for (const auto &segment : image.segments) {
            // LC_SEGMENT_64 or LC_SEGMENT; the narrow form has 32-bit fields, hence the different
            // offsets below.
            put32(b, at, wide ? 25 : 1);
            put32(b, at + 4, segmentSize);
            // A name of 16 bytes fills the field and has no terminating zero.
            std::memcpy(b.data() + at + 8, segment.name.data(), std::min<size_t>(segment.name.size(), 16));
            if (wide) {
                put64(b, at + 24, segment.address);
                put64(b, at + 32, segment.memorySize);
                put64(b, at + 40, segment.fileOffset);
            } else {
                put32(b, at + 24, segment.address);
                put32(b, at + 28, segment.memorySize);
                put32(b, at + 32, segment.fileOffset);
            }
            at += segmentSize;
            ++count;
        }
        // Written last because the count and size are known only now: a wide image with a UUID and
        // one segment has 2 commands and 24 + 72 = 96 bytes.
        put32(b, header, wide ? 0xfeedfacf : 0xfeedface);
        put32(b, header + 16, count);
        put32(b, header + 20, at - header - headerSize);
    }
    return b;
}

} // namespace Faultscribe::testkit
