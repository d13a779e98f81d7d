// Device paths: resolution under the root, escapes refused, links as device paths.
#include <foundation/device_root.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace platform;
using testing_support::TempDeviceRootFixture;

class DeviceRootTest : public TempDeviceRootFixture {};

TEST_F(DeviceRootTest, ResolvesUnderTheRootOrRefusesToClimbOut) {
    struct Case {
        const char *device;
        const char *host; // relative to the root; nullptr: refused with EXDEV
    };
    const Case cases[] = {
        {"/", ""},
        {"/var/mobile/x", "/private/var/mobile/x"},
        {"/private/var/x", "/private/var/x"},
        {"Library/Preferences/a.plist", "/Library/Preferences/a.plist"},
        {"/a/./b/../c", "/a/c"},
        {"/tmp/../etc/passwd", "/private/etc/passwd"}, // ".." from the resolved "/private/tmp"
        {"/..", nullptr},
        {"/../x", nullptr},
        {"/a/../../x", nullptr},
        {"/var/../../../x", nullptr},
    };
    for (const auto &c : cases) {
        auto r = device::hostPath(c.device);
        if (!c.host) {
            ASSERT_FALSE(r.ok()) << c.device;
            EXPECT_EQ(r.error().code(), EXDEV) << c.device;
        } else {
            ASSERT_TRUE(r.ok()) << c.device;
            EXPECT_EQ(*r, root().path() + c.host) << c.device;
        }
    }
}

TEST_F(DeviceRootTest, LinksResolveInsideTheRootOnly) {
    std::string folder = root().path() + "/private/var/links";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/etc", (folder + "/absolute").c_str()), 0);       // a device path
    ASSERT_EQ(::symlink("../../../..", (folder + "/outward").c_str()), 0); // climbs above the root
    ASSERT_EQ(::symlink("../mobile", (folder + "/sibling").c_str()), 0);
    ASSERT_EQ(::symlink("loop2", (folder + "/loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", (folder + "/loop2").c_str()), 0);

    EXPECT_EQ(*device::hostPath("/var/links/absolute/passwd"), root().path() + "/private/etc/passwd");
    EXPECT_EQ(*device::hostPath("/var/links/sibling/f"), root().path() + "/private/var/mobile/f");

    auto out = device::hostPath("/var/links/outward/etc/passwd");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), EXDEV);

    auto loop = device::hostPath("/var/links/loop1");
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().code(), ELOOP);

    // Not following the last link leaves it for the caller to act on as a link.
    EXPECT_EQ(*device::hostPath("/var/links/outward", device::FollowLast::No), folder + "/outward");
}

TEST_F(DeviceRootTest, CanonicalPathsTakeThePrivateForm) {
    EXPECT_EQ(*device::canonicalPath("/var/mobile/../mobile/Library"), "/private/var/mobile/Library");
    EXPECT_EQ(*device::canonicalPath("/tmp"), "/private/tmp");
    EXPECT_EQ(*device::canonicalPath("/"), "/");
}

TEST_F(DeviceRootTest, HostPathsMapBackToDevicePaths) {
    EXPECT_EQ(*device::devicePath(root().path() + "/private/var/x"), "/private/var/x");
    EXPECT_EQ(*device::devicePath(root().path()), "/");
    for (std::string outside :
         {std::string("/etc/passwd"), root().path() + "-other/x", root().path() + "/../x"}) {
        auto r = device::devicePath(outside);
        ASSERT_FALSE(r.ok()) << outside;
        EXPECT_EQ(r.error().code(), EXDEV);
    }
}

TEST_F(DeviceRootTest, OpenedFilesStayInsideTheRoot) {
    std::string folder = root().path() + "/private/var/links";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/etc", (folder + "/absolute").c_str()), 0);
    ASSERT_EQ(::symlink("../../../../../..", (folder + "/outward").c_str()), 0);
    auto readBack = [](int fd) {
        char buffer[64] = {};
        ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        ::close(fd);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    };
    auto made = device::openFile("/var/links/absolute/made", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(made.ok()) << made.error().description();
    ASSERT_EQ(::write(*made, "in", 2), 2);
    ::close(*made);
    EXPECT_EQ(root().readFile("/private/etc/made"), "in"); // the absolute link is a device path

    // Climbing out ends at the root's own "/": the host's files are never reached.
    auto climbed = device::openFile("/var/links/outward/etc/made", O_RDONLY);
    ASSERT_TRUE(climbed.ok());
    EXPECT_EQ(readBack(*climbed), "in");
    EXPECT_FALSE(device::openFile("/../../../../etc/hostname-that-is-not-there", O_RDONLY).ok());

    auto noFollow = device::openFile("/var/links/absolute", O_RDONLY | O_NOFOLLOW);
    ASSERT_FALSE(noFollow.ok());
    EXPECT_EQ(noFollow.error().code(), ELOOP);

    // A folder opened to be listed (O_DIRECTORY shares a bit with O_TMPFILE, which takes a mode).
    auto listed = device::openFile("/var/links/absolute", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(listed.ok()) << listed.error().description();
    ::close(*listed);

    // A root that moves (as between tests) is followed.
    testing_support::TempDeviceRoot other;
    other.writeFile("/private/var/x", "other");
    auto moved = device::openFile("/var/x", O_RDONLY);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(readBack(*moved), "other");
}

} // namespace
