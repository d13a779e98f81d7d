// The device identifier of the session request and the file digest.
#include "fixture.h"

#include <VKRDeviceIdentifier.h>

#include <security/digest.h>

#include <foundation/files.h>

#include <regex>

namespace diagnostics_test {
namespace {

// Writes two lower-case digits for each byte with a leading zero, so 0x0a becomes 0a and 16 bytes
// give 32 characters.
std::string hexOf(const platform::Data &bytes) {
    std::string text;
    for (uint8_t b : bytes)
        text += platform::format("%02x", b);
    return text;
}

// Of the serial AAABBBCCCDDDEEE the gaps take characters 4 to 6, 10 to 12, 1 to 3 and 7 to 9, in
// that order; the rest, EEE, is dropped. The UUID's digits come out in upper case, and reading
// back returns the twelve characters in their first order.
TEST(DeviceIdentifier, TwelveASCIICharactersGoIntoTheGapsInTheirFixedOrder) {
    auto uuid = *platform::UUID::fromString("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    EXPECT_EQ(VKRDeviceIdentifierForSerial("AAABBBCCCDDDEEE", uuid),
              "0A1B2C3D-BBB-4E5F-DDD-6A7B-AAA-8C9D-CCC-0E1F2A3B4C5D");
    EXPECT_EQ(VKRSerialFromDeviceIdentifier("0A1B2C3D-BBB-4E5F-DDD-6A7B-AAA-8C9D-CCC-0E1F2A3B4C5D"),
              "AAABBBCCCDDD");

    struct Case {
        const char *why;
        std::string serial;
        bool made;
    } cases[] = {
        {"eleven characters", "C02XK1ABCDE", false},
        {"twelve", "C02XK1ABCDEF", true},
        {"twenty: only the first twelve are used", "C02XK1ABCDEF12345678", true},
        {"a dash among the twelve", "ABC-DEF-GHIJ", false},
        {"a non-ASCII letter among the twelve", "C02XK1ABCDÉF", false},
        {"eleven and a character outside the basic plane (two UTF-16 units)", "C02XK1ABCDE\xF0\x9F\x98\x80",
         false},
        {"empty", "", false},
    };
    // The UUID's 32 digits, 12 serial characters and 8 dashes make the 52 characters checked
    // below.
    std::regex shape("[0-9A-F]{8}-[A-Za-z0-9]{3}-[0-9A-F]{4}-[A-Za-z0-9]{3}-[0-9A-F]{4}-[A-Za-z0-9]{3}-"
                     "[0-9A-F]{4}-[A-Za-z0-9]{3}-[0-9A-F]{12}");
    for (const auto &c : cases) {
        auto first = VKRConnectionManager::uuidHashFromString(c.serial);
        EXPECT_EQ(first.has_value(), c.made) << c.why;
        if (!first)
            continue;
        EXPECT_EQ(first->size(), 52u) << c.why;
        EXPECT_TRUE(std::regex_match(*first, shape)) << *first;
        EXPECT_NE(VKRConnectionManager::uuidHashFromString(c.serial), first) << "a new UUID at every call";
        EXPECT_EQ(VKRSerialFromDeviceIdentifier(*first), c.serial.substr(0, 12)) << c.why;
    }
    EXPECT_FALSE(VKRConnectionManager::uuidHashFromString(std::nullopt));
    // The first text is one digit short in its last group, the second has a character in a gap
    // that is neither letter nor digit.
    EXPECT_FALSE(VKRSerialFromDeviceIdentifier("0A1B2C3D-BBB-4E5F-DDD-6A7B-AAA-8C9D-CCC-0E1F2A3B4C5"));
    EXPECT_FALSE(VKRSerialFromDeviceIdentifier("0A1B2C3D-BB!-4E5F-DDD-6A7B-AAA-8C9D-CCC-0E1F2A3B4C5D"));
}

class DigestTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(DigestTest, AFilesDigestIsThatOfAllItsBytesReadInPieces) {
    // The sizes cover an empty file, exactly 64 KiB, one byte more, and 10 MiB, so a file that
    // ends on a piece of that size and one that just runs over are both read.
    for (size_t size : {size_t(0), size_t(65536), size_t(65537), size_t(10) << 20}) {
        platform::Data bytes(size);
        // The shifted term changes the pattern every 64 KiB: byte 0 is 0 and byte 65536 is 1.
        // Without it all such blocks would be alike, and swapped ones would give the same digest.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
        const std::string path = "/var/tmp/digest-" + std::to_string(size);
        ASSERT_TRUE(platform::files::createFolder("/var/tmp").ok());
        ASSERT_TRUE(platform::files::writeAtomically(path, bytes).ok());
        EXPECT_EQ(VKRConnectionManager::getFileMD5(path), hexOf(platform::security::md5(bytes))) << size;
    }
    // An empty file does have a digest, the well-known MD5 of no bytes, while a path that cannot
    // be read has none.
    EXPECT_EQ(VKRConnectionManager::getFileMD5("/var/tmp/digest-0"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_FALSE(VKRConnectionManager::getFileMD5("/var/tmp/absent"));
    EXPECT_FALSE(VKRConnectionManager::getFileMD5("/var/tmp")) << "a folder cannot be read: no digest";
    EXPECT_FALSE(VKRConnectionManager::getFileMD5("/../outside")) << "outside the device root";
}

// Unlike an empty file, empty data in memory counts as missing and gives no digest.
TEST(DataDigest, MissingOrEmptyDataHasNoDigest) {
    EXPECT_FALSE(VKRConnectionManager::MD5ForQOBData(std::nullopt));
    EXPECT_FALSE(VKRConnectionManager::MD5ForQOBData(platform::Data{}));
    EXPECT_EQ(VKRConnectionManager::MD5ForQOBData(platform::Data{'a', 'b', 'c'}),
              "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
} // namespace diagnostics_test
