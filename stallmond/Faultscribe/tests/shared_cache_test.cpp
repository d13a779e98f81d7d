// The shared-cache walk: both layouts and the prefix magic, size checks, an untranslatable image
// after earlier callbacks, a cut "__LINKEDIT", a first segment at file offset 0, aliases, and load
// commands whose sizes would loop or leave their area.
#include <Faultscribe/shared_cache.h>
#include <Faultscribe/shared_cache_builder.h>

#include <gtest/gtest.h>

#include <cstring>

namespace faultscribe_tests {

namespace {

using namespace Faultscribe::testkit;

// Holds copies of what a callback was given, so a test can look at the segments after the walk has
// returned.
struct Seen {
    std::string path, segment;
    bool alias, hasUUID;
    uint64_t fileOffset, fileSize, address;
};

// Gathers the segments in callback order and returns the walk's own result. A segment name fills a
// fixed 16-byte field with no terminator when it is full, hence the bounded length.
int walk(const std::vector<uint8_t> &bytes, std::vector<Seen> &seen, size_t size) {
    return Faultscribe::shared_cache_for_each_segment(
        bytes.data(), size,
        [&](const Faultscribe::SharedCacheImageInfo &i, const Faultscribe::SharedCacheSegmentInfo &s) {
            seen.push_back({i.path, std::string(s.name, strnlen(s.name, 16)), i.isAlias != 0,
                            i.uuid != nullptr, s.fileOffset, s.fileSize, s.address});
        });
}

int walk(const std::vector<uint8_t> &bytes, std::vector<Seen> &seen) {
    return walk(bytes, seen, bytes.size());
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The values of a segment are its name, address, size and file offset. libA's "__TEXT" has offset
// 0, and its "__LINKEDIT" claims 0x100000 bytes from 0x7000, more than the built file holds; libB
// has no UUID.
const std::vector<CacheImage> kImages = {
    {"/usr/lib/libA.dylib",
     std::array<uint8_t, 16>{0xaa},
     {{"__TEXT", 0x1000, 0x100, 0}, {"__LINKEDIT", 0x2000, 0x100000, 0x7000}}},
    {"/usr/lib/libB.dylib", std::nullopt, {{"__TEXT", 0x3000, 0x80, 0x2400}}},
};

TEST(SharedCacheTest, WalksEverySegmentOfBothLayouts) {
    // The spaces pad each magic to 15 characters, which with the terminating zero fill the
    // header's 16 bytes.
    for (const char *magic :
         {"dyld_v1   arm64", "dyld_v1  x86_64", "dyld_v1   armv7", "dyld_v1  armv7k", "dyld_v1    i386"}) {
        auto bytes = buildSharedCache(kImages, {}, magic);
        std::vector<Seen> seen;
        ASSERT_EQ(walk(bytes, seen), 0) << magic;
        ASSERT_EQ(seen.size(), 3u) << magic;
        EXPECT_EQ(seen[0].path, "/usr/lib/libA.dylib");
        EXPECT_EQ(seen[0].segment, "__TEXT");
        EXPECT_TRUE(seen[0].hasUUID);
        EXPECT_EQ(seen[0].fileOffset, kCacheHeaders) << "offset 0 stands for the header's own";
        EXPECT_EQ(seen[1].segment, "__LINKEDIT");
        EXPECT_EQ(seen[1].fileSize, bytes.size() - 0x7000) << "cut at the file's end";
        EXPECT_EQ(seen[2].address, 0x3000u);
        EXPECT_FALSE(seen[2].hasUUID);
        EXPECT_FALSE(seen[2].alias);
    }
    // One character away from a known magic, so the architecture part has to be compared too.
    auto bytes = buildSharedCache(kImages, {}, "dyld_v1   arm65");
    std::vector<Seen> seen;
    EXPECT_EQ(walk(bytes, seen), -1);
}

TEST(SharedCacheTest, SizesAndTablesAreCheckedBeforeTheyAreRead) {
    auto bytes = buildSharedCache(kImages);
    std::vector<Seen> seen;
    EXPECT_EQ(walk(bytes, seen, Faultscribe::kMinimumSharedCacheSize - 1), -1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(walk(bytes, seen, 0), 0) << "size 0 becomes the mapping's end";
    struct Damage {
        const char *name;
        size_t at;
        uint32_t value;
    };
    // Each entry overwrites one 32-bit word. Offsets 20 and 28 are the mapping and image counts,
    // and table entries take 32 bytes: 0x10000000 mappings would need 2^33 bytes, a product that
    // wraps to 0 in 32 bits. Past the 32-byte Mach-O header, +4 is the first command's size, where
    // 0 would keep the walk on the same command; header offset 20 is the size of the command area,
    // and 8 is too small for one segment command.
    const std::vector<Damage> damages = {
        {"mapping past the file", kCacheMappingTable + 8, 0x10000},
        {"image table past the file", 28, 0x100000},
        {"mapping table past the file", 20, 0x10000000},
        {"path past the file", kCacheImageTable + 24, 0x9000},
        {"command size 0", kCacheHeaders + 32 + 4, 0},
        {"command size not a multiple of 4", kCacheHeaders + 32 + 4, 26},
        {"commands past their area", kCacheHeaders + 20, 8},
        {"commands past the cache", kCacheHeaders + 20, 0x100000},
    };
    for (const auto &d : damages) {
        // A fresh copy per case keeps one damage from hiding the next.
        auto damaged = bytes;
        put32(damaged, d.at, d.value);
        seen.clear();
        EXPECT_EQ(walk(damaged, seen), -1) << d.name;
    }
}

TEST(SharedCacheTest, AnUntranslatableImageEndsTheWalkAfterEarlierCallbacks) {
    auto bytes = buildSharedCache(kImages);
    uint64_t nowhere = 0x10;
    // The second entry of the image table starts 32 bytes in, with its address. 0x10 lies below
    // the images' addresses, so it cannot be translated, while libA's two segments have been
    // reported by then.
    std::memcpy(bytes.data() + kCacheImageTable + 32, &nowhere, 8);
    std::vector<Seen> seen;
    EXPECT_EQ(walk(bytes, seen), -1);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(SharedCacheTest, APathBeforeTheFirstHeaderIsAnAlias) {
    auto bytes = buildSharedCache({kImages[0], kImages[0]});
    const char path[] = "/alias";
    // `sizeof` takes in the terminating zero, which ends the path in the file.
    std::memcpy(bytes.data() + 0x1000, path, sizeof path);
    // Points the second image's path, at +24 in its entry, to file offset 0x1000, ahead of the
    // image headers. Both entries describe the same library, so the path's place is what makes the
    // second one an alias.
    put32(bytes, kCacheImageTable + 32 + 24, 0x1000);
    std::vector<Seen> seen;
    ASSERT_EQ(walk(bytes, seen), 0);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[0].alias);
    EXPECT_EQ(seen[2].path, "/alias");
    EXPECT_TRUE(seen[2].alias);
}

} // namespace

} // namespace faultscribe_tests
