/*
 * Checks that a document ID stays with a file rather than with its path, and that failed lookups
 * give the right error number. The fixture registers a temporary folder as a volume with device
 * number 77; tests then turn a path into an ID, the ID into an object and the object back into a
 * path.
 */
#include <foundation/volumes.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace platform;

class VolumesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array.
        char templ[] = "/tmp/volumes-XXXXXX";
        dir_ = mkdtemp(templ);
        volumes::addTestVolume(dir_, uuid_, 77);
    }
    void TearDown() override {
        volumes::clearTestVolumes();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    UUID uuid_ = UUID::random();
};

TEST_F(VolumesTest, DocumentIDFollowsARenameAndDiesWithTheFile) {
    std::string a = dir_ + "/a.pages", b = dir_ + "/sub/b.pages";
    std::filesystem::create_directory(dir_ + "/sub");
    std::ofstream(a) << "doc";
    auto id = volumes::documentID(a);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(volumes::mountPoint(a).valueOr(""), dir_);
    EXPECT_EQ(volumes::volumeUUID(dir_).valueOr(UUID()), uuid_);
    EXPECT_EQ(volumes::deviceOf(a).valueOr(0), 77u);

    auto object = volumes::resolveDocumentID(*id, 77);
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(volumes::pathForObject(77, *object).valueOr(""), a);

    // The file moves to another folder under another name, so an ID tied to either would no longer
    // resolve.
    std::rename(a.c_str(), b.c_str());
    auto moved = volumes::resolveDocumentID(*id, 77);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(volumes::pathForObject(77, *moved).valueOr(""), b);

    std::remove(b.c_str());
    auto gone = volumes::resolveDocumentID(*id, 77);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code(), ENOENT);
}

TEST_F(VolumesTest, InjectedErrnoAndUnmountedVolume) {
    std::ofstream(dir_ + "/f") << "x";
    uint32_t id = *volumes::documentID(dir_ + "/f");
    volumes::injectResolveErrno(id, ESTALE);
    EXPECT_EQ(volumes::resolveDocumentID(id, 77).error().code(), ESTALE);
    // An error number of 0 takes the injected failure away.
    volumes::injectResolveErrno(id, 0);
    EXPECT_TRUE(volumes::resolveDocumentID(id, 77).ok());
    volumes::unmountTestVolume(77);
    EXPECT_EQ(volumes::resolveDocumentID(id, 77).error().code(), ENODEV);
    // A device that was never registered answers just like an unmounted one.
    EXPECT_EQ(volumes::resolveDocumentID(id, 12345).error().code(), ENODEV);
}
