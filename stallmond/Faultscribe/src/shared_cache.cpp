/*
 * Walks a dyld shared cache in memory and hands the callback each segment of each image. The entry
 * point checks the header and the mapping and image tables, finds each image's header through the
 * mappings, and passes it to walkSegments, which checks its load commands before reporting
 * segments. A result of 0 means the walk finished and -1 that the data was rejected, but callbacks
 * for earlier images may already have run by then. Paths, names, headers and UUIDs are pointers
 * into the cache, so they are valid only while it stays mapped.
 */
#include <Faultscribe/shared_cache.h>

#include <cstring>
#include <string_view>

namespace Faultscribe {

namespace {

constexpr size_t kMappingRecordSize = 32;
constexpr size_t kImageRecordSize = 32;
constexpr uint32_t kUUIDCommand = 27;

uint32_t read32(const uint8_t *p) {
    uint32_t v;
    // memcpy allows a field at an unaligned address.
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t read64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// What differs between 32-bit and 64-bit images; wide also selects the field widths and offsets
// inside a segment command.
struct Layout {
    size_t headerSize;
    uint32_t segmentCommand;
    size_t segmentCommandSize;
    bool wide;
};

constexpr Layout kLayout32{28, 1, 56, false};
constexpr Layout kLayout64{32, 25, 72, true};

const Layout *layoutFor(const uint8_t *cache) {
    // The 17th byte ends the text even if all 16 magic bytes are filled.
    char magic[17] = {};
    std::memcpy(magic, cache, 16);
    std::string_view text(magic);
    if (text == "dyld_v1  x86_64" || text == "dyld_v1 x86_64h" || text == "dyld_v1   arm64")
        return &kLayout64;
    // The 14-character prefix also admits names with one more letter, such as armv7s.
    if (text == "dyld_v1    i386" || text == "dyld_v1   armv5" || text == "dyld_v1   armv6" ||
        text == "dyld_v1   armv7" || text.substr(0, 14) == "dyld_v1  armv7")
        return &kLayout32;
    return nullptr;
}

struct Cache {
    const uint8_t *start;
    uint64_t size;
    uint32_t mappingOffset, mappingCount;
};

// The location of an unslid address, or null.
const uint8_t *translate(const Cache &cache, uint64_t address) {
    for (uint32_t i = 0; i < cache.mappingCount; ++i) {
        const uint8_t *m = cache.start + cache.mappingOffset + size_t{i} * kMappingRecordSize;
        uint64_t base = read64(m), size = read64(m + 8), fileOffset = read64(m + 16);
        // Comparing the distance with the size avoids computing base + size, which could wrap.
        if (address < base || address - base >= size)
            continue;
        uint64_t at = fileOffset + (address - base);
        // A sum below fileOffset has wrapped. For a base of 0x180000000 and a file offset of
        // 0x4000, address 0x180000010 lands at 0x4010.
        if (at < fileOffset || at >= cache.size)
            return nullptr;
        return cache.start + at;
    }
    return nullptr;
}

int walkSegments(const Cache &cache, const Layout &layout, SharedCacheImageInfo &image,
                 const SegmentCallback &callback) {
    auto headerAt = static_cast<uint64_t>(image.machHeader - cache.start);
    if (cache.size - headerAt < layout.headerSize)
        return -1;
    uint32_t commandCount = read32(image.machHeader + 16);
    uint32_t commandBytes = read32(image.machHeader + 20);
    if (cache.size - headerAt - layout.headerSize < commandBytes)
        return -1;
    if (commandCount == 0)
        return 0;
    const uint8_t *commands = image.machHeader + layout.headerSize;
    // Checks every command first, so that both passes follow only commands that fit.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < commandCount; ++i) {
        // offset never passes commandBytes, because each size is checked before it is added, so
        // this subtraction can't wrap.
        if (commandBytes - offset < 8)
            return -1;
        uint32_t command = read32(commands + offset), size = read32(commands + offset + 4);
        // At least 8 bytes, to cover the command and size fields and to keep the walk moving
        // forward.
        if (size < 8 || size % 4 != 0 || size > commandBytes - offset)
            return -1;
        // The first UUID wins; 24 is the 8-byte command start plus 16 UUID bytes. Finding it in
        // this pass means every segment callback already sees it.
        if (command == kUUIDCommand && !image.uuid && size >= 24)
            image.uuid = commands + offset + 8;
        if (command == layout.segmentCommand && size < layout.segmentCommandSize)
            return -1;
        offset += size;
    }
    offset = 0;
    for (uint32_t i = 0; i < commandCount; ++i) {
        const uint8_t *c = commands + offset;
        uint32_t size = read32(c + 4);
        offset += size;
        if (read32(c) != layout.segmentCommand)
            continue;
        SharedCacheSegmentInfo segment;
        // Points at the 16-byte name field, where a name of full length has no final zero; hence
        // the bounded compare below.
        segment.name = reinterpret_cast<const char *>(c + 8);
        uint64_t memorySize = 0, fileOffset = 0;
        if (layout.wide) {
            segment.address = read64(c + 24);
            memorySize = read64(c + 32);
            fileOffset = read64(c + 40);
        } else {
            segment.address = read32(c + 24);
            memorySize = read32(c + 28);
            fileOffset = read32(c + 32);
        }
        // A file offset of zero is replaced by the offset of the image's own header.
        segment.fileOffset = fileOffset != 0 ? fileOffset : headerAt;
        segment.fileSize = memorySize;
        // __LINKEDIT is cut at the end of the cache: at offset 0x8000 with memory size 0x3000 in a
        // cache of 0x9000, fileSize becomes 0x1000.
        if (std::strncmp(segment.name, "__LINKEDIT", 16) == 0 &&
            (segment.fileOffset > cache.size || memorySize > cache.size - segment.fileOffset))
            segment.fileSize = segment.fileOffset > cache.size ? 0 : cache.size - segment.fileOffset;
        callback(image, segment);
    }
    return 0;
}

} // namespace

// A size of 0 means unknown; the greatest mapping end then serves as the size for the later
// checks.
int shared_cache_for_each_segment(const uint8_t *start, size_t size, const SegmentCallback &callback) {
    bool sizeKnown = size != 0;
    if (sizeKnown && size < kMinimumSharedCacheSize)
        return -1;
    const Layout *layout = layoutFor(start);
    if (!layout)
        return -1;
    Cache cache{start, size, read32(start + 16), read32(start + 20)};
    // Dividing the remaining room avoids an overflow that multiplying the count could cause.
    if (sizeKnown && (cache.mappingOffset > size ||
                      (size - cache.mappingOffset) / kMappingRecordSize < cache.mappingCount))
        return -1;
    uint64_t greatestEnd = 0;
    for (uint32_t i = 0; i < cache.mappingCount; ++i) {
        const uint8_t *m = start + cache.mappingOffset + size_t{i} * kMappingRecordSize;
        uint64_t mapSize = read64(m + 8), fileOffset = read64(m + 16);
        uint64_t end = fileOffset + mapSize;
        if (sizeKnown && (fileOffset > UINT32_MAX || mapSize > UINT32_MAX || end > UINT32_MAX || end > size))
            return -1;
        greatestEnd = std::max(greatestEnd, end);
    }
    if (!sizeKnown)
        cache.size = greatestEnd;
    uint32_t imageOffset = read32(start + 24), imageCount = read32(start + 28);
    if (imageOffset > cache.size || (cache.size - imageOffset) / kImageRecordSize < imageCount)
        return -1;
    if (imageCount == 0)
        return 0;
    const uint8_t *firstHeader = nullptr;
    for (uint32_t i = 0; i < imageCount; ++i) {
        const uint8_t *record = start + imageOffset + size_t{i} * kImageRecordSize;
        uint32_t pathOffset = read32(record + 24);
        // The path must end within the cache, so that the callback can read it as a C string.
        if (pathOffset >= cache.size || !std::memchr(start + pathOffset, 0, cache.size - pathOffset))
            return -1;
        const uint8_t *header = translate(cache, read64(record));
        if (!header)
            return -1;
        if (!firstHeader)
            firstHeader = header;
        SharedCacheImageInfo image;
        image.machHeader = header;
        image.path = reinterpret_cast<const char *>(start + pathOffset);
        // An image counts as an alias if its path lies before the header of the first image in the
        // table.
        image.isAlias = start + pathOffset < firstHeader ? 1 : 0;
        image.modTime = read64(record + 8);
        image.inode = read64(record + 16);
        if (int result = walkSegments(cache, *layout, image, callback); result != 0)
            return result;
    }
    return 0;
}

} // namespace Faultscribe
