// Attachment encryption through the installed stream module: a round trip with the output named
// after its input, the failures that must hand back nothing and leave no file, and a device without
// the module.
#include "fixture.h"

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/encryption_controller.h>

#include <foundation/files.h>

#include <filesystem>

using namespace zqkagent;
using namespace zqktest;
using platform::Data;

namespace {

// Seals and opens attachments through the shared encryption controller and checks what its
// callbacks report. The encrypt and decrypt helpers start a call, pump the main queue until the
// callback has filled a Sealed, and return it; decrypt leaves the key unset. The failure tests
// also count the temporary folders, so that a failed call is seen to leave nothing behind.
// EncryptionWithoutModuleTest uses the same helpers on a device set up without the stream module.
struct Sealed {
    bool done = false, success = false;
    std::optional<std::string> output;
    std::optional<Data> key;
    // Stays -1 until a callback reports, so an answer that didn't come can't pass for the 0 of a
    // success.
    int64_t result = -1;
};

class EncryptionTest : public AgentFixture {
protected:
    Sealed encrypt(const std::optional<std::string> &path) {
        Sealed s;
        ZQKTransferEncryptionController::sharedInstance().encryptURL(
            path, [&](const auto &, bool ok, const auto &output, const auto &key, int64_t result) {
                s = {true, ok, output, key, result};
            });
        pumpUntil([&] { return s.done; });
        return s;
    }
    Sealed decrypt(const std::optional<std::string> &path, const std::optional<Data> &key,
                   const std::string &name) {
        Sealed s;
        ZQKTransferEncryptionController::sharedInstance().decryptURL(
            path, key, name, [&](const auto &, bool ok, const auto &output, int64_t result) {
                s = {true, ok, output, std::nullopt, result};
            });
        pumpUntil([&] { return s.done; });
        return s;
    }
    // Counts names in the device's /tmp that start with "ZQK-": rfind from position 0 can match
    // only there. A folder that can't be opened counts as 0.
    size_t temporaryFolders() {
        size_t n = 0;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(env_.root().hostPath("/tmp"), ec))
            n += e.path().filename().string().rfind("ZQK-", 0) == 0;
        return n;
    }
};

class EncryptionWithoutModuleTest : public EncryptionTest {
protected:
    // GoogleTest runs the constructor before SetUp, which reads this flag to decide on the
    // install.
    EncryptionWithoutModuleTest() { installModule_ = false; }
};

} // namespace

TEST_F(EncryptionTest, ARoundTripKeepsTheBytesAndTheName) {
    // One byte over 64 KiB, so the content doesn't end on a round block size.
    const std::string bytes(65537, 'q');
    write("/var/mobile/Media/photo.jpg", bytes);
    Sealed sealed = encrypt("/var/mobile/Media/photo.jpg");
    ASSERT_TRUE(sealed.success);
    EXPECT_EQ(sealed.result, 0);
    ASSERT_TRUE(sealed.key && sealed.output);
    EXPECT_FALSE(sealed.key->empty());
    EXPECT_EQ(sealed.output->substr(sealed.output->rfind('/')), "/photo.jpg");
    EXPECT_NE(env_.root().readFile(*sealed.output), bytes);

    // The output is named by the third argument, not after the input, which ends in /photo.jpg.
    Sealed opened = decrypt(*sealed.output, *sealed.key, "received.jpg");
    ASSERT_TRUE(opened.success);
    EXPECT_EQ(opened.output->substr(opened.output->rfind('/')), "/received.jpg");
    EXPECT_EQ(env_.root().readFile(*opened.output), bytes);
    // The key never reaches the log.
    for (const auto &text : env_.log().texts())
        EXPECT_EQ(text.find(std::string(sealed.key->begin(), sealed.key->end())), std::string::npos);
}

TEST_F(EncryptionTest, FailuresHandBackNothingAndLeaveNoFile) {
    write("/var/mobile/Media/photo.jpg", "photo");
    Sealed sealed = encrypt("/var/mobile/Media/photo.jpg");
    ASSERT_TRUE(sealed.success);
    // Counted after the successful encryption, so what that left is in the baseline and only the
    // failures are measured.
    const size_t before = temporaryFolders();

    Data wrong = *sealed.key;
    // Flips one bit and keeps the length, so the failure comes from the key's value.
    wrong[0] ^= 1;
    Sealed flipped = decrypt(*sealed.output, wrong, "out.jpg");
    EXPECT_FALSE(flipped.success);
    EXPECT_EQ(flipped.result, kDecryptionFailed);
    EXPECT_FALSE(flipped.output);
    EXPECT_EQ(temporaryFolders(), before);

    // A key that is present but has no bytes, unlike the nullopt of the next test.
    Sealed noKey = decrypt(*sealed.output, Data{}, "out.jpg");
    EXPECT_EQ(noKey.result, kDecryptionFailed);
    EXPECT_EQ(temporaryFolders(), before);

    Sealed missingIn = encrypt("/var/mobile/Media/none.jpg");
    EXPECT_FALSE(missingIn.success);
    EXPECT_EQ(missingIn.result, kEncryptionFailed);
    EXPECT_FALSE(missingIn.output || missingIn.key);
    EXPECT_EQ(decrypt("/var/mobile/Media/none.jpg", *sealed.key, "x").result, kDecryptionFailed);
    EXPECT_EQ(encrypt(std::nullopt).result, kEncryptionFailed);
    EXPECT_EQ(temporaryFolders(), before);
}

TEST_F(EncryptionTest, DecryptingWithoutAKeyAnswersAtOnce) {
    bool called = false;
    ZQKTransferEncryptionController::sharedInstance().decryptURL(
        "/var/mobile/Media/any", std::nullopt, "x",
        [&](const auto &, bool ok, const auto &output, int64_t result) {
            called = true;
            EXPECT_FALSE(ok);
            EXPECT_FALSE(output);
            EXPECT_EQ(result, kDecryptionFailed);
        });
    // Nothing pumps the queue in this test, so the callback must have run inside decryptURL.
    EXPECT_TRUE(called);
}

TEST_F(EncryptionWithoutModuleTest, ADeviceWithoutTheModuleFailsEncryption) {
    write("/var/mobile/Media/photo.jpg", "photo");
    Sealed sealed = encrypt("/var/mobile/Media/photo.jpg");
    EXPECT_FALSE(sealed.success);
    EXPECT_EQ(sealed.result, kEncryptionFailed);
    EXPECT_EQ(temporaryFolders(), 0u);
}
