// The file routes: assets with their digest as scripted, from memory, a file or the fixtures, the
// strings table, and result files kept whole.
#include "client.h"

#include <testing/device_environment.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace diagserver_test {
namespace {

using testing_diagserver::DigestMode;

// Downloads assets and strings through plain GET requests that carry Host but no session, and
// posts a result file to see it stored on disk. Assets come from memory, from a file on the host
// or from a fixture folder, and the digest field is compared with the known MD5 of the content.
// The teardown expects no violations on the shared server, so even the requests answered with 404
// must be well formed.
class FilesTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
    void TearDown() override { EXPECT_THAT(server_->violations(), ::testing::IsEmpty()); }
    Answer get(const std::string &path) {
        return request(server_->port(), "GET", path, {{"Host", "127.0.0.1"}});
    }
};

TEST_F(FilesTest, AssetsCarryTheirDigestAsScripted) {
    server_->putAsset("tone.wav", "sound");
    const std::string md5 = "0b8263d341de01f741e4deadfb18f9eb";
    // The mode changes the digest field alone; status and body stay the same in all four cases.
    // Wrong differs from the true digest in its first digit, 1 for 0, so it still looks like a
    // digest. Missing is expected as nullopt, not as an empty value.
    struct Case {
        DigestMode mode;
        std::optional<std::string> field;
    } cases[] = {{DigestMode::Lower, md5},
                 {DigestMode::Upper, "0B8263D341DE01F741E4DEADFB18F9EB"},
                 {DigestMode::Wrong, "1b8263d341de01f741e4deadfb18f9eb"},
                 {DigestMode::Missing, std::nullopt}};
    for (const auto &c : cases) {
        server_->setAssetDigest("tone.wav", c.mode);
        auto answer = get("/r2-rqt/services/devices/v1/assets/tone.wav");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "sound");
        EXPECT_EQ(answer.field("RQT-file-MD5"), c.field);
    }
    EXPECT_EQ(get("/velomar/v1.01/assets/absent.png").status, 404);
    EXPECT_EQ(get("/velomar/v1.01/assets/strings").status, 404) << "no table yet";
    server_->setStrings("\"A\" = \"B\";");
    EXPECT_EQ(get("/velomar/v1.01/assets/strings").body, "\"A\" = \"B\";");
}

TEST_F(FilesTest, FixturesAndFilesAreServedWhole) {
    DiagserverStandin::Options options;
    options.fixtures = DIAGSERVER_FIXTURES_DIR;
    auto fixtured = DiagserverStandin::start(options);
    auto tone = request(fixtured->port(), "GET", "/velomar/v1.01/assets/tone.txt", {{"Host", "127.0.0.1"}});
    EXPECT_EQ(tone.status, 200);
    EXPECT_EQ(tone.body, "tone-1khz placeholder asset\n");
    EXPECT_EQ(tone.field("RQT-file-MD5"), "88c35f7675bb1a97d57c1cc321c8f94f");
    auto strings = request(fixtured->port(), "GET", "/velomar/v1.01/assets/strings", {{"Host", "127.0.0.1"}});
    EXPECT_NE(strings.body.find("\"AGREE\" = \"Agree\";"), std::string::npos);
    // The teardown looks at server_ alone, so this second server needs its own check.
    EXPECT_THAT(fixtured->violations(), ::testing::IsEmpty());

    const auto big =
        (std::filesystem::temp_directory_path() / ("diagserver-big-" + std::to_string(getpid()))).string();
    {
        // The inner scope closes the stream, so all bytes are on disk before the file is
        // registered. 3 * 1024 blocks of 1024 bytes make 3,145,728, the 3 << 20 expected below.
        std::ofstream out(big, std::ios::binary);
        for (int i = 0; i < 3 * 1024; ++i)
            out << std::string(1024, static_cast<char>('a' + i % 26));
    }
    server_->putAssetFile("big.bin", big);
    auto answer = get("/velomar/v1.01/assets/big.bin");
    EXPECT_EQ(answer.body.size(), size_t(3) << 20);
    EXPECT_EQ(answer.field("RQT-file-MD5")->size(), 32u);
    // Removed after the download, since the asset is streamed from this path and not held in
    // memory.
    std::filesystem::remove(big);

    DiagserverStandin::Options missing;
    missing.fixtures = "/nonexistent/fixtures";
    // A fixture folder that cannot be loaded stops the start with an exception; no server without
    // its assets is handed out.
    EXPECT_THROW(DiagserverStandin::start(missing), std::runtime_error);
}

TEST_F(FilesTest, AResultFileIsKeptUntilDiscarded) {
    const std::string body(2 << 20, 'r');
    Fields fields = {{"Host", "127.0.0.1"},
                     {"Diagnostic-Device-ID", "D-1"},
                     {"RQT-file-sequence", "1"},
                     {"RQT-total-files", "1"},
                     {"RQT-file-MD5", ""},
                     {"RQT-file-size", std::to_string(body.size())},
                     {"Content-Type", "application/octet-stream"}};
    // Belongs to the body above: changing its length or letter makes this digest wrong and the
    // matches check fail.
    fields[4].second = "2441e1646fabafca87055e4c5f9c866e"; // two MiB of "r"
    request(server_->port(), "POST", "/velomar/v1.01/results/3743/data/com.corvane.behaviorscan.ABCDEFGH",
            fields, body);
    auto uploads = server_->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].size, body.size());
    // The last part of the path is kept whole as the name, dots included.
    EXPECT_EQ(uploads[0].name, "com.corvane.behaviorscan.ABCDEFGH");
    ASSERT_TRUE(std::filesystem::exists(uploads[0].path));
    EXPECT_EQ(std::filesystem::file_size(uploads[0].path), body.size());
    EXPECT_TRUE(uploads[0].matches) << uploads[0].md5;
    server_->discardUploads();
    // uploads is the test's own copy, so the path can still be read after the server has dropped
    // the file.
    EXPECT_FALSE(std::filesystem::exists(uploads[0].path));
}

} // namespace
} // namespace diagserver_test
