// A kept-open log file: records land in order, a removed file and a new device root are followed.
#include <foundation/append_file.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using platform::device::AppendFile;
using testing_support::TempDeviceRoot;
using testing_support::TempDeviceRootFixture;

// Drives one AppendFile through changes under its feet: its file is deleted, another device root
// takes over, and the path differs from call to call. Each append names its path, and readFile on
// a root then shows where the record landed.
class AppendFileTest : public TempDeviceRootFixture {};

TEST_F(AppendFileTest, AppendsRecordsAndComesBackAfterTheFileIsRemoved) {
    // Puts /var/log in place first, since an append into a missing folder fails with ENOENT.
    root().writeFile("/var/log/.keep", "");
    AppendFile file;
    ASSERT_TRUE(file.append("/var/log/app.log", "one\n").ok());
    ASSERT_TRUE(file.append("/var/log/app.log", "two\n").ok());
    EXPECT_EQ(root().readFile("/var/log/app.log"), "one\ntwo\n");

    // A deleted file lives on while a descriptor is open, so a write to the old one would succeed
    // and be lost.
    ASSERT_EQ(std::remove(root().hostPath("/var/log/app.log").c_str()), 0);
    ASSERT_TRUE(file.append("/var/log/app.log", "three\n").ok());
    EXPECT_EQ(root().readFile("/var/log/app.log"), "three\n");
}

TEST_F(AppendFileTest, FollowsTheDeviceRootAndThePath) {
    AppendFile file;
    ASSERT_TRUE(file.append("/var/mobile/a.log", "first root\n").ok());
    {
        TempDeviceRoot other;
        ASSERT_TRUE(file.append("/var/mobile/a.log", "second root\n").ok());
        EXPECT_EQ(other.readFile("/var/mobile/a.log"), "second root\n");
        ASSERT_TRUE(file.append("/var/mobile/b.log", "other file\n").ok());
        EXPECT_EQ(other.readFile("/var/mobile/b.log"), "other file\n");
    }
    // The inner root has gone out of scope, so the first is in force again; its old record must
    // survive.
    ASSERT_TRUE(file.append("/var/mobile/a.log", "back\n").ok());
    EXPECT_EQ(root().readFile("/var/mobile/a.log"), "first root\nback\n");
}

TEST_F(AppendFileTest, ReportsAFileThatCannotBeOpened) {
    AppendFile file;
    auto written = file.append("/no/such/folder/x.log", "lost\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code(), ENOENT);
    int calls = 0;
    EXPECT_FALSE(file.withDescriptor("/no/such/folder/x.log", [&](int) { ++calls; }).ok());
    EXPECT_EQ(calls, 0);
}

} // namespace
