// The caches as the file states them: none without it, malformed entries skipped, an image without
// a UUID kept as one without.
#include <Addrlore/shared_caches.h>
#include <Addrlore/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so each has its own env_.
class SharedCachesTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(SharedCachesTest, CachesComeFromTheFileAndNoneWithoutIt) {
    // No file has been written yet, which must read as no caches and not as a failure.
    EXPECT_TRUE(Addrlore::sharedCaches().empty());
    // The first image's UUID has no hyphens, the second image has no UUID, and the second cache's
    // UUID cannot be parsed, so one cache with two images is expected.
    env_.root().writeFile(Addrlore::kCachesPath, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>uuid</key><string>00112233-4455-6677-8899-aabbccddeeff</string><key>architecture</key><string>arm64e</string>
<key>images</key><array><dict><key>uuid</key><string>ffeeddccbbaa99887766554433221100</string><key>base</key><integer>4096</integer></dict>
<dict><key>base</key><integer>8192</integer></dict></array></dict>
<dict><key>uuid</key><string>not-a-uuid</string></dict>
</array></plist>)");
    auto caches = Addrlore::sharedCaches();
    ASSERT_EQ(caches.size(), 1u);
    // Lowercase input comes back in uppercase, since uuidText prints with %02X.
    EXPECT_EQ(Addrlore::uuidText(caches[0].uuid), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(caches[0].architecture, "arm64e");
    ASSERT_EQ(caches[0].images.size(), 2u);
    ASSERT_TRUE(caches[0].images[0].uuid);
    EXPECT_EQ((*caches[0].images[0].uuid)[0], 0xff);
    EXPECT_EQ(caches[0].images[0].base, 4096u);
    EXPECT_FALSE(caches[0].images[1].uuid);
    // The file still lists a cache here, so an empty result shows that a set list wins even when
    // it is empty.
    Addrlore::testkit::setSharedCaches(std::vector<Addrlore::SharedCache>{});
    EXPECT_TRUE(Addrlore::sharedCaches().empty());
}

} // namespace
