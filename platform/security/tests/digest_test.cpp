// Known answers of the digests and HMAC, running digests over several chunkings, and file digests.
#include <security/digest.h>

#include "security_test_support.h"

#include <numeric>

namespace {

using namespace platform::security;
using security_tests::bytes;
using security_tests::fromHex;
using security_tests::toHex;

struct DigestCase {
    DigestAlgorithm algorithm;
    std::string input;
    std::string expected;
};

const std::string kLong448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Digest, KnownAnswers) {
    const DigestCase cases[] = {
        {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {DigestAlgorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::SHA1, kLong448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {DigestAlgorithm::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::SHA256, kLong448,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(toHex(digest(c.algorithm, bytesOf(c.input))), c.expected);
        Digest running(c.algorithm);
        running.update(bytesOf(c.input));
        EXPECT_EQ(toHex(running.final()), c.expected);
    }
}

TEST(Digest, RunningSHA1EqualsOneShotOverAnyChunking) {
    platform::Data input(1000);
    std::iota(input.begin(), input.end(), 0);
    const platform::Data expected = sha1(input);
    for (size_t chunk : {1u, 7u, 63u, 64u, 65u, 999u, 1000u}) {
        SCOPED_TRACE(chunk);
        Digest running(DigestAlgorithm::SHA1);
        for (size_t at = 0; at < input.size(); at += chunk)
            running.update(Bytes(input).subspan(at, std::min(chunk, input.size() - at)));
        EXPECT_EQ(running.final(), expected);
    }
}

TEST(Digest, HMACSHA256KnownAnswers) {
    // RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
    EXPECT_EQ(toHex(hmacSHA256(platform::Data(20, 0x0b), bytesOf("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(toHex(hmacSHA256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(toHex(hmacSHA256(platform::Data(131, 0xaa),
                               bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Digest, FileReadInPiecesEqualsOneShot) {
    const auto path =
        std::filesystem::temp_directory_path() / ("security-digest-" + std::to_string(::getpid()));
    // More than two pieces, and not a multiple of one.
    std::string content(2 * kFileDigestPieceSize + 12345, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 + 7);
    security_tests::writeFile(path, content);
    auto fileDigest = digestFile(DigestAlgorithm::MD5, path);
    std::filesystem::remove(path);
    ASSERT_TRUE(fileDigest.ok());
    EXPECT_EQ(*fileDigest, md5(bytesOf(content)));

    auto missing = digestFile(DigestAlgorithm::MD5, path);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ENOENT);
}

} // namespace
