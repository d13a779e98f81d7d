// A document's key from its device path: the answers of hostPath, documentID, mountPoint and
// volumeUUID, whichever way the path is resolved, also after the file moved, died or came back.
#include <foundation/device_root.h>
#include <foundation/volumes.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Checks that the direct key lookup gives the same document ID and volume UUID as the slower route
// through host path, ID, mount point and UUID. The fixture registers a second volume inside the
// temporary root and puts one file on each, so a path can cross between volumes by a link, a move
// or a hard link. Several tests ask for the same path before and after a change, so an answer kept
// too long would be caught.
class DocumentKeyTest : public testing_support::TempDeviceRootFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, because the lines after it register a volume and write
        // files under root().
        TempDeviceRootFixture::SetUp();
        volumes::addTestVolume(root().hostPath("/Volumes/B"), volumeB_, 4242);
        root().writeFile("/var/mobile/a.pages", "a");
        root().writeFile("/Volumes/B/b.pages", "b");
    }
    void TearDown() override {
        // Cleared while the root is still there, so no test volume outlives the folder it was
        // registered for.
        volumes::clearTestVolumes();
        TempDeviceRootFixture::TearDown();
    }
    // The key the component walk gives.
    std::optional<volumes::DocumentKey> walked(const std::string &devicePath) {
        // The resolved host path feeds both the ID and the mount point, and the UUID is then asked
        // of the mount. Any failing step gives nullopt and drops its error, so tests that care
        // about the code must check it on documentKey itself.
        auto host = device::hostPath(devicePath);
        if (!host.ok())
            return std::nullopt;
        auto id = volumes::documentID(*host);
        auto mount = volumes::mountPoint(*host);
        if (!id.ok() || !mount.ok())
            return std::nullopt;
        auto uuid = volumes::volumeUUID(*mount);
        if (!uuid.ok())
            return std::nullopt;
        return volumes::DocumentKey{*id, *uuid};
    }
    // The first path is the one looked up, the second names the file it should lead to; they
    // differ when a link or a second name is involved. The ASSERT leaves only this helper, so the
    // calling test runs on.
    void expectKeyOf(const std::string &devicePath, const std::string &fileDevicePath, const UUID &volume) {
        auto key = volumes::documentKey(devicePath);
        ASSERT_TRUE(key.ok()) << devicePath;
        EXPECT_EQ(key->documentID, *volumes::documentID(root().hostPath(fileDevicePath))) << devicePath;
        EXPECT_EQ(key->volumeUUID, volume) << devicePath;
    }
    UUID rootVolume() { return *volumes::volumeUUID(root().path()); }
    void link(const std::string &target, const std::string &devicePath) {
        // The target text is stored exactly as given, so a relative one counts from the folder of
        // the link and an absolute one from the device root.
        ASSERT_EQ(::symlink(target.c_str(), root().hostPath(devicePath).c_str()), 0);
    }
    UUID volumeB_ = UUID::random();
};

TEST_F(DocumentKeyTest, AnswersAsTheComponentWalk) {
    fs::create_directories(root().hostPath("/private/var/mobile/folder"));
    link("a.pages", "/var/mobile/link.pages");
    link("/Volumes/B", "/var/mobile/elsewhere"); // an absolute target is a device path
    link("private/var/mobile", "/mine");
    link("/Volumes/B", "/other");
    // The link sits directly in the root, so its ".." already climbs out and must be refused with
    // EXDEV.
    link("../outside", "/up");
    // Both outcomes are mixed here on purpose. In "/var/../../../a.pages", "/var" first becomes
    // "/private/var"; the first ".." gives "/private", the second "/", and the third leaves the
    // root.
    const char *paths[] = {
        "/var/mobile/a.pages",
        "/private/var/mobile/a.pages",
        "var/mobile/a.pages",
        "/var/mobile//./a.pages",
        "/Volumes/B/b.pages",
        "/var/mobile/link.pages",
        "/var/mobile/elsewhere/b.pages",
        "/var/mobile/folder",
        "/var/mobile/folder/",
        "/var/mobile/b/../a.pages",
        "/var/mobile/missing.pages",
        "/var/../../../a.pages",
        "/..",
        "/mine/a.pages",
        "/other/b.pages",
        "/up/a.pages",
        "/",
    };
    for (const char *path : paths) {
        auto expected = walked(path);
        auto key = volumes::documentKey(path);
        // Agreement on success comes first: a path that fails both ways is a match, and only after
        // this check may both values be read.
        ASSERT_EQ(key.ok(), expected.has_value()) << path;
        if (!expected)
            continue;
        EXPECT_EQ(key->documentID, expected->documentID) << path;
        EXPECT_EQ(key->volumeUUID, expected->volumeUUID) << path;
    }
    // The loop would pass if both ways were wrong alike, so these lines pin the volume and the
    // error codes to fixed values.
    EXPECT_EQ(volumes::documentKey("/var/mobile/elsewhere/b.pages")->volumeUUID, volumeB_);
    EXPECT_EQ(volumes::documentKey("/other/b.pages")->volumeUUID, volumeB_);
    EXPECT_EQ(volumes::documentKey("/var/../../../a.pages").error().code(), EXDEV);
    EXPECT_EQ(volumes::documentKey("/up/a.pages").error().code(), EXDEV);
}

TEST_F(DocumentKeyTest, FollowsRenamesDeletionsAndMovesBetweenVolumes) {
    const std::string a = "/var/mobile/a.pages";
    auto before = volumes::documentKey(a);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before->volumeUUID, rootVolume());

    // Renamed: the old path names nothing, the new one the same document.
    fs::rename(root().hostPath(a), root().hostPath("/var/mobile/renamed.pages"));
    EXPECT_EQ(volumes::documentKey(a).error().code(), ENOENT);
    EXPECT_EQ(volumes::documentKey("/var/mobile/renamed.pages")->documentID, before->documentID);

    // Moved to the other volume with a link left in its place: the path now leads there.
    fs::rename(root().hostPath("/var/mobile/renamed.pages"), root().hostPath("/Volumes/B/moved.pages"));
    link("/Volumes/B/moved.pages", a);
    // The path looked up is the link, but the ID and the volume must be those of the moved file.
    expectKeyOf(a, "/Volumes/B/moved.pages", volumeB_);

    // Deleted, then made again at the same path: the new file's ID.
    fs::remove(root().hostPath(a));
    fs::remove(root().hostPath("/Volumes/B/moved.pages"));
    EXPECT_EQ(volumes::documentKey(a).error().code(), ENOENT);
    root().writeFile(a, "again");
    // The expected ID is read from the file just made, not taken from the earlier key.
    expectKeyOf(a, a, rootVolume());

    // A second name for the file: both paths answer for their own volume's view.
    fs::create_hard_link(root().hostPath(a), root().hostPath("/Volumes/B/hard.pages"));
    // The ID follows the file and the volume follows the path: the two names share one ID but
    // answer with different UUIDs.
    expectKeyOf("/Volumes/B/hard.pages", a, volumeB_);
    expectKeyOf(a, a, rootVolume());
}

TEST_F(DocumentKeyTest, ANewVolumeTakesItsFolderOver) {
    root().writeFile("/var/mobile/Media/c.pages", "c");
    // Asked once before the volume exists, so that an answer remembered for this path would show
    // up as the root volume in the last check.
    expectKeyOf("/var/mobile/Media/c.pages", "/var/mobile/Media/c.pages", rootVolume());
    UUID media = UUID::random();
    volumes::addTestVolume(root().hostPath("/private/var/mobile/Media"), media, 4343);
    expectKeyOf("/var/mobile/Media/c.pages", "/var/mobile/Media/c.pages", media);
}

TEST_F(DocumentKeyTest, AnotherDeviceRootHasItsOwnFiles) {
    const std::string a = "/var/mobile/a.pages";
    expectKeyOf(a, a, rootVolume());
    {
        // While this object lives, device paths resolve under it. Expected values therefore come
        // from it and not from root(), and the check after the scope shows that the first root is
        // in force again.
        testing_support::TempDeviceRoot other;
        other.writeFile(a, "other");
        auto key = volumes::documentKey(a);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(key->documentID, *volumes::documentID(other.hostPath(a)));
        EXPECT_EQ(key->volumeUUID, *volumes::volumeUUID(other.path()));
    }
    expectKeyOf(a, a, rootVolume());
}

} // namespace
