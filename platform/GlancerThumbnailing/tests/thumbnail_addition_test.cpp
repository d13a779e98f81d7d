/*
 * Runs the addition store against files in a temporary device root and checks the result through
 * both the API and the file system. One test follows a document through lookup, seeding, rename
 * and removal, each step relying on the state the previous one left. The other arms a failure and
 * shows that it hits a single call. The store's test state outlives a fixture, so it is cleared
 * after each test.
 */
#include <GlancerThumbnailing/thumbnail_addition.h>

#include <foundation/volumes.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace GlancerThumbnailing;
using platform::URL;

class ThumbnailAdditionTest : public testing_support::TempDeviceRootFixture {
protected:
    void TearDown() override {
        // Without this, an unused failure or old removals would leak into the next test of the
        // same process.
        GLNThumbnailAddition::resetForTests();
        platform::volumes::clearTestVolumes();
        TempDeviceRootFixture::TearDown();
    }
};

TEST_F(ThumbnailAdditionTest, SeededAdditionIsFoundAfterARenameAndRemoved) {
    root().writeFile("/var/mobile/Documents/a.pages", "doc");
    URL doc = URL::fileURL("/var/mobile/Documents/a.pages");
    platform::Error error;
    EXPECT_FALSE(GLNThumbnailAddition::initWithAdditionsPresentOnURL(doc, &error));
    EXPECT_EQ(error.domain(), GLNThumbnailsServiceErrorDomain);
    EXPECT_EQ(error.code(), 0);

    ASSERT_TRUE(GLNThumbnailAddition::seedAddition(doc, platform::Data{0x89, 'P', 'N', 'G'},
                                                   platform::Value::dictionary({{"size", 64}}))
                    .ok());
    // Renames the file directly, without telling the store, so the lookup below can succeed only
    // through the document's identity.
    std::filesystem::rename(root().hostPath("/var/mobile/Documents/a.pages"),
                            root().hostPath("/var/mobile/Documents/b.pages"));
    URL moved = URL::fileURL("/var/mobile/Documents/b.pages");
    auto addition = GLNThumbnailAddition::initWithAdditionsPresentOnURL(moved, nullptr);
    ASSERT_TRUE(addition);
    EXPECT_EQ(addition->metadata()["size"].asInt64(), 64);
    // additionURL() is a device path and must be mapped to the host before std::filesystem can see
    // it.
    EXPECT_TRUE(std::filesystem::exists(root().hostPath(*addition->additionURL().filePath())));

    EXPECT_TRUE(GLNThumbnailAddition::removeAdditionsOnURL(moved, nullptr));
    EXPECT_FALSE(GLNThumbnailAddition::initWithAdditionsPresentOnURL(moved, nullptr));
    // The record holds the path given to the removal, hence the new name.
    EXPECT_EQ(GLNThumbnailAddition::removals(), std::vector<std::string>{"/var/mobile/Documents/b.pages"});
}

TEST_F(ThumbnailAdditionTest, InjectedFailureReachesTheCaller) {
    root().writeFile("/var/mobile/Documents/a.pages", "doc");
    URL doc = URL::fileURL("/var/mobile/Documents/a.pages");
    GLNThumbnailAddition::failNextCall(platform::Error(GLNThumbnailsServiceErrorDomain, 5));
    platform::Error error;
    EXPECT_FALSE(GLNThumbnailAddition::removeAdditionsOnURL(doc, &error));
    EXPECT_EQ(error.code(), 5);
    // The failure was used up by the call before, and a document without additions still removes
    // successfully.
    EXPECT_TRUE(GLNThumbnailAddition::removeAdditionsOnURL(doc, nullptr));
}
