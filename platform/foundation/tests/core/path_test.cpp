/*
 * Checks path helpers that work on the text alone. One table runs four operations over the same
 * paths, so their answers can be compared for each shape, and a second test joins components and
 * extensions.
 */
#include <foundation/path.h>

#include <gtest/gtest.h>

using namespace platform;

TEST(Path, ComponentOperations) {
    struct Case {
        const char *path, *last, *parent, *extension, *withoutExtension;
    };
    // A trailing slash does not count as a component, and the root is its own parent. A leading
    // dot starts a name, not an extension, and a dot in a directory is ignored. Just the last
    // extension goes: "scratch.tar.gz" keeps ".tar".
    const Case cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "tiff", "/tmp/scratch"},
        {"/tmp/dir/", "dir", "/tmp", "", "/tmp/dir"},
        {"/tmp", "tmp", "/", "", "/tmp"},
        {"/", "/", "/", "", "/"},
        {"scratch.tar.gz", "scratch.tar.gz", "", "gz", "scratch.tar"},
        {".profile", ".profile", "", "", ".profile"},
        {"/a.b/c", "c", "/a.b", "", "/a.b/c"},
        {"", "", "", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(deletingLastPathComponent(c.path), c.parent) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(deletingPathExtension(c.path), c.withoutExtension) << c.path;
    }
    // The leading slash is a component of its own; doubled and trailing ones vanish.
    EXPECT_EQ(pathComponents("/a//b/"), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(pathComponents("a/b"), (std::vector<std::string>{"a", "b"}));
}

TEST(Path, Joining) {
    EXPECT_EQ(appendingPathComponent("/tmp", "x"), "/tmp/x");
    // Exactly one slash joins the parts, whichever side brings one.
    EXPECT_EQ(appendingPathComponent("/tmp/", "/x/"), "/tmp/x");
    EXPECT_EQ(appendingPathComponent("/", "x"), "/x");
    EXPECT_EQ(appendingPathComponent("", "x"), "x");
    EXPECT_EQ(appendingPathComponent("/tmp", ""), "/tmp");
    EXPECT_EQ(appendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff");
    // The trailing slash goes first, otherwise the result would be a hidden file "/tmp/.tiff".
    EXPECT_EQ(appendingPathExtension("/tmp/", "tiff"), "/tmp.tiff");
    EXPECT_EQ(appendingPathExtension("/tmp/a", ""), "/tmp/a");
}
