// Opening with no link anywhere on the path, through openat2 and through the per-component
// fallback a kernel without openat2 takes (forced by the seam).
#include <foundation/device_root.h>
#include <foundation/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;

// Runs the same opens twice, with the parameter false for openat2 and true for the fallback, and
// expects both to agree on what opens and what is refused. SetUp builds a real file with one link
// to it and one to its folder, then picks the route. The last test stands apart because it covers
// the fallback alone.
class NoLinksOpenTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        env_.root().writeFile("/private/var/notes/real/file", "contents");
        const std::string notes = env_.root().hostPath("/private/var/notes");
        // Both targets are relative, so the links lead to the real file and folder next to them
        // wherever the temporary root lies on the host.
        ASSERT_EQ(::symlink("real/file", (notes + "/link").c_str()), 0);
        ASSERT_EQ(::symlink("real", (notes + "/folderlink").c_str()), 0);
        device::testkit::refuseOpenat2(GetParam());
    }
    // Takes over the descriptor and closes it, so a caller can read from it only once. One byte of
    // the buffer stays unused, which limits the text to 63 bytes.
    static std::string readAll(int fd) {
        char buffer[64] = {};
        ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        ::close(fd);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    testing_support::DeviceEnvironment env_;
};

TEST_P(NoLinksOpenTest, OpensPlainPathsAndRefusesALinkAnywhere) {
    struct Case {
        const char *path;
        int error; // 0: opens and reads "contents"
    };
    // -1 marks the case where a link stands in for a folder midway: it can be refused as a link or
    // as something that is no folder, so either code passes.
    const Case cases[] = {
        {"/private/var/notes/real/file", 0},
        {"/var/notes/real/file", 0}, // the root's own layout link is taken
        {"/var/notes/link", ELOOP},
        {"/var/notes/folderlink/file", -1}, // ELOOP or ENOTDIR
        {"/var/notes/real/missing", ENOENT},
        {"/var/notes/real/file/below", ENOTDIR},
    };
    for (const auto &c : cases) {
        auto opened = device::openFile(c.path, O_RDONLY, device::Links::None);
        if (c.error == 0) {
            ASSERT_TRUE(opened.ok()) << c.path << ": " << opened.error().description();
            EXPECT_EQ(readAll(*opened), "contents") << c.path;
            continue;
        }
        ASSERT_FALSE(opened.ok()) << c.path;
        const int64_t code = opened.error().code();
        if (c.error > 0)
            EXPECT_EQ(code, c.error) << c.path;
        else
            EXPECT_TRUE(code == ELOOP || code == ENOTDIR) << c.path << ": " << code;
    }
}

TEST_P(NoLinksOpenTest, CreatesWithItsModeAndLeavesALinkTargetUntouched) {
    // O_EXCL makes the open fail if the file exists, so the mode checked below comes from this
    // call.
    auto made =
        device::openFile("/var/notes/real/new", O_WRONLY | O_CREAT | O_EXCL, device::Links::None, 0600);
    ASSERT_TRUE(made.ok()) << made.error().description();
    struct stat st {};
    ASSERT_EQ(::fstat(*made, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(*made);

    // O_TRUNC would empty the target during the open itself if the link were followed, hence the
    // look at the content afterwards.
    EXPECT_FALSE(device::openFile("/var/notes/link", O_WRONLY | O_TRUNC, device::Links::None).ok());
    EXPECT_EQ(env_.root().readFile("/private/var/notes/real/file"), "contents");
}

TEST_P(NoLinksOpenTest, APlainOpenStillFollowsLinksInsideTheRoot) {
    auto opened = device::openFile("/var/notes/folderlink/file", O_RDONLY);
    ASSERT_TRUE(opened.ok()) << opened.error().description();
    EXPECT_EQ(readAll(*opened), "contents");
}

INSTANTIATE_TEST_SUITE_P(Openat2OrFallback, NoLinksOpenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "Fallback" : "Openat2";
                         });

// Only the fallback refuses "..": openat2 keeps it inside the root.
TEST(NoLinksFallbackTest, RefusesAClimbOut) {
    testing_support::DeviceEnvironment env;
    env.root().writeFile("/private/var/file", "x");
    // Creates the "notes" folder, so the path cannot fail merely because a component is missing.
    env.root().writeFile("/private/var/notes/other", "y");
    device::testkit::refuseOpenat2(true);
    // The path comes out at /private/var/file, which exists inside the root, so the refusal is due
    // to the ".." itself.
    auto opened = device::openFile("/private/var/notes/../file", O_RDONLY, device::Links::None);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code(), EXDEV);
}

} // namespace
