// The messaging foundation's pieces the agent relies on: gzip with its output bound, the dictionary
// encoder, archived errors, safe names and private temporary paths.
#include <ZQKFoundation/dictionary_codec.h>
#include <ZQKFoundation/errors.h>
#include <ZQKFoundation/file_manager.h>
#include <ZQKFoundation/gzip.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using namespace platform;

namespace {

class ZQKFoundationTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

} // namespace

// Covers the round trip, the exact edge of the limit and four kinds of damaged input.
TEST_F(ZQKFoundationTest, GzipRoundTripsAndInflatesOnlyWithinItsLimit) {
    const Data plain = bytesOf(std::string(100000, 'z') + "tail");
    auto packed = zqk::gzipCompress(plain);
    ASSERT_TRUE(packed.ok());
    EXPECT_TRUE(zqk::isGzip(*packed));
    EXPECT_LT(packed->size(), 1000u);
    // The limit is inclusive: output of exactly plain.size() bytes passes, and one byte less is
    // refused below.
    EXPECT_EQ(*zqk::gzipInflate(*packed, plain.size()), plain);
    auto over = zqk::gzipInflate(*packed, plain.size() - 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().code(), zqk::kGzipOutputTooLarge);
    // An empty input still makes a full gzip member, which must inflate under a limit of 0.
    EXPECT_EQ(*zqk::gzipInflate(*zqk::gzipCompress({}), 0), Data{});

    Data flipped = *packed;
    // The last eight bytes are the CRC and then the length, four bytes each, so size - 6 is the
    // CRC's third byte.
    flipped[flipped.size() - 6] ^= 0xff; // the CRC
    Data trailing = *packed;
    trailing.push_back(0);
    // In turn: no gzip magic, a trailer cut short, a wrong checksum and an extra byte. The 1 MiB
    // limit is well above the 100,004 plain bytes, so the limit cannot be what refuses them.
    for (const Data &bad : {bytesOf("plain"), Data(packed->begin(), packed->end() - 3), flipped, trailing})
        EXPECT_EQ(zqk::gzipInflate(bad, 1 << 20).error().code(), zqk::kGzipCorrupt);
}

TEST_F(ZQKFoundationTest, ABombStopsAtTheLimit) {
    // 64 MiB of zeros in some 64 KiB, inflated against a 10 MiB limit: the output stops there.
    Data zeros(size_t(64) << 20, 0);
    auto piece = zqk::gzipCompress(zeros);
    ASSERT_TRUE(piece.ok());
    // 10 MiB is 40 pieces of 256 KiB; the 41st round has room for one byte, and filling it is the
    // overrun.
    auto result = zqk::gzipInflate(*piece, size_t(10) << 20);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), zqk::kGzipOutputTooLarge);
}

// A dictionary and an error must each come back equal after passing through bytes, and roots of
// another kind must be refused.
TEST_F(ZQKFoundationTest, DictionariesAndErrorsCrossAsBytes) {
    Value dictionary = Value::dictionary({{"command", 1}, {"file-data", Value(bytesOf("abc"))}});
    auto encoded = zqk::encodeDictionary(dictionary);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*zqk::decodeDictionary(*encoded), dictionary);
    EXPECT_FALSE(zqk::encodeDictionary(Value(3)).ok());
    // The array is written with plist directly because encodeDictionary would refuse it; the bytes
    // are valid, so only the decoder's root check can fail.
    EXPECT_FALSE(
        zqk::decodeDictionary(*platform::plist::write(Value::array({1}), platform::plist::Format::Binary))
            .ok());
    EXPECT_FALSE(zqk::decodeDictionary(bytesOf("junk")).ok());

    Error error(zqk::ZQKTransferServicesErrorDomain, -6);
    auto back = zqk::errorFromArchive(zqk::archivedError(error));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->is(zqk::ZQKTransferServicesErrorDomain, -6));
}

TEST_F(ZQKFoundationTest, NamesAreOneSafeComponent) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"../../x", "x"},
        {"a/b/c.txt", "c.txt"},
        {std::string("na\0me\n\x7f", 7), "name"},
        {std::string(300, 'n'), std::string(255, 'n')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zqk::safeFileName(c.in), c.out) << c.in;
    // A cut never leaves half a character.
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\xc3\xa9";
    // 200 two-byte characters make 400 bytes. Byte 255 is the second half of a character, so the
    // cut moves back to 254 and keeps 127 whole ones.
    EXPECT_EQ(zqk::safeFileName(accents).size(), 254u);
    // Each of these leaves an empty or dot-only name, so a random UUID takes its place, whose text
    // is 36 characters long.
    for (const char *random : {"", ".", "..", "dir/", "\x01"})
        EXPECT_EQ(zqk::safeFileName(random).size(), 36u) << random;
}

TEST_F(ZQKFoundationTest, TemporaryPathsLieInFreshPrivateFoldersAndGoWithThem) {
    auto a = zqk::randomTemporaryPath("../report.pdf");
    auto b = zqk::randomTemporaryPath("report.pdf");
    ASSERT_TRUE(a.ok() && b.ok());
    // Both names reduce to report.pdf, so only the folders can make the paths differ.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->substr(a->rfind('/')), "/report.pdf");
    const std::string folder = a->substr(0, a->rfind('/'));
    EXPECT_EQ(files::attributes(folder)->permissions & 0777, 0700u);
    // The file has to be made here, since randomTemporaryPath makes only its folder; the removal
    // must then take both.
    ASSERT_TRUE(files::writeAtomically(*a, std::string_view("x")).ok());
    ASSERT_TRUE(zqk::removeTemporaryPath(*a).ok());
    EXPECT_FALSE(files::exists(folder));
}
