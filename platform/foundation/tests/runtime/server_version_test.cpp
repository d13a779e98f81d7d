// The server-version dictionary: none when absent or unreadable, the dictionary otherwise.
#include <foundation/process.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

namespace {

using namespace platform;

// Gives the suite its own name on top of the shared device root.
class ServerVersionTest : public testing_support::TempDeviceRootFixture {};

TEST_F(ServerVersionTest, NoneWhenAbsentOrNoDictionaryTheDictionaryOtherwise) {
    EXPECT_FALSE(process::serverVersionDictionary());
    // A well-formed property list whose root is an array: parsing succeeds, yet the answer must
    // still be none.
    root().writeFile(process::kServerVersionPath, "<plist version=\"1.0\"><array/></plist>");
    EXPECT_FALSE(process::serverVersionDictionary());
    root().writeFile(process::kServerVersionPath, "not a plist");
    EXPECT_FALSE(process::serverVersionDictionary());
    root().writeFile(process::kServerVersionPath,
                     "<plist version=\"1.0\"><dict><key>ProductBuildVersion</key><string>15A1</string>"
                     "</dict></plist>");
    // The earlier calls found nothing usable, so this one shows that the file is read again after
    // it changes.
    auto v = process::serverVersionDictionary();
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["ProductBuildVersion"], Value("15A1"));
}

} // namespace
