// A result file's upload: its URL and fields as the stand-in checks them, the file deleted only
// once the server confirmed it, and uploads that cannot be made refused once without traffic.
#include "fixture.h"

#include <net/url_error.h>

#include <foundation/files.h>

namespace diagnostics_test {
namespace {

using testing_diagserver::envelopeReply;
using testing_diagserver::Fault;
using testing_diagserver::rawReply;

class UploadTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_TRUE(platform::files::createFolder("/var/tmp/results").ok());
    }
    std::string file(const std::string &name, size_t size) {
        platform::Data bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        const std::string path = "/var/tmp/results/" + name;
        EXPECT_TRUE(platform::files::writeAtomically(path, bytes).ok());
        return path;
    }
    struct Result {
        std::optional<platform::Error> error;
        int completions = 0;
    };
    Result upload(const std::string &path, std::optional<int64_t> test, const std::string &name,
                  const std::string &device = "D-1") {
        auto count = std::make_shared<std::atomic<int>>(0);
        auto result = std::make_shared<Result>();
        std::promise<void> done;
        client_.sendFilenamed(path, "1", "1", test, name, device,
                              [&, count, result](const std::optional<platform::Error> &e) {
                                  if (++*count == 1) {
                                      result->error = e;
                                      done.set_value();
                                  }
                              });
        done.get_future().wait();
        // Another exchange on the same queue ends after any second completion.
        send("results", Value::dictionary());
        result->completions = count->load();
        return *result;
    }
};

TEST_F(UploadTest, AConfirmedUploadCarriesItsFieldsAndDeletesTheFile) {
    client_.setSessionIdStr("S-7");
    useServer(server_->baseURL().substr(0, server_->baseURL().size() - 1)); // a base without its "/"
    const auto path = file("log file.txt", 1 << 20);
    auto out = upload(path, 3743, "log file.txt");
    EXPECT_FALSE(out.error) << out.error->description();
    EXPECT_EQ(out.completions, 1);
    EXPECT_FALSE(platform::files::exists(path));
    auto sent = server_->requests(Route::ResultFile);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/velomar/v1.01/results/3743/data/log%20file.txt");
    auto uploads = server_->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].matches);
    EXPECT_EQ(uploads[0].name, "log file.txt");
    EXPECT_EQ(uploads[0].size, 1u << 20);
    EXPECT_EQ(uploads[0].fields["Diagnostic-Session-ID"], "S-7");
    EXPECT_EQ(uploads[0].fields["Diagnostic-Device-ID"], "D-1");
    EXPECT_EQ(uploads[0].fields["RQT-file-sequence"], "1");
    EXPECT_EQ(uploads[0].fields["RQT-total-files"], "1");
    EXPECT_EQ(uploads[0].fields["RQT-file-MD5"], VKRConnectionManager::MD5ForQOBData([&] {
                  platform::Data bytes(1 << 20);
                  for (size_t i = 0; i < bytes.size(); ++i)
                      bytes[i] = static_cast<uint8_t>(i * 7);
                  return bytes;
              }()));
}

TEST_F(UploadTest, AReplyThatConfirmsNothingKeepsTheFile) {
    struct Case {
        const char *why;
        std::function<void()> arrange;
        std::string domain;
        int64_t code;
    } cases[] = {
        {"an empty body", [&] { server_->answer(Route::ResultFile, rawReply("")); }, VKRConnectionErrorDomain,
         VKRConnectionUploadNotConfirmedError},
        {"a body that is no JSON", [&] { server_->answer(Route::ResultFile, rawReply("stored")); },
         VKRConnectionErrorDomain, VKRConnectionUploadNotConfirmedError},
        {"RetryRequested", [&] { server_->answer(Route::ResultFile, envelopeReply(kRetryRequested)); },
         VKRConnectionErrorDomain, VKRConnectionUploadNotConfirmedError},
        {"a connection cut before the reply", [&] { server_->fault(Route::ResultFile, Fault::reset()); },
         platform::kURLErrorDomain, platform::net::URLErrorNetworkConnectionLost},
    };
    for (const auto &c : cases) {
        c.arrange();
        const auto path = file("kept.bin", 4096);
        auto out = upload(path, 3743, "kept.bin");
        ASSERT_TRUE(out.error) << c.why;
        EXPECT_EQ(out.error->domain(), c.domain) << c.why;
        EXPECT_EQ(out.error->code(), c.code) << c.why;
        EXPECT_EQ(out.completions, 1) << c.why;
        EXPECT_TRUE(platform::files::exists(path)) << c.why;
    }
}

TEST_F(UploadTest, UploadsThatCannotBeMadeAreRefusedOnceWithoutTraffic) {
    const auto path = file("present.bin", 10);
    struct Case {
        const char *why;
        std::string path;
        std::optional<int64_t> test;
        std::string name, device;
    } cases[] = {
        {"\"..\" as the name", path, 3743, "..", "D-1"},
        {"\".\" as the name", path, 3743, ".", "D-1"},
        {"a slash in the name", path, 3743, "a/b", "D-1"},
        {"a NUL in the name", path, 3743, std::string("a\0b", 3), "D-1"},
        {"an empty name", path, 3743, "", "D-1"},
        {"no test", path, std::nullopt, "present.bin", "D-1"},
        {"no device", path, 3743, "present.bin", ""},
        {"a line break in the device", path, 3743, "present.bin", "D-1\r\nX-Injected: 1"},
        {"a file that is not there", "/var/tmp/results/absent.bin", 3743, "absent.bin", "D-1"},
        {"no path", "", 3743, "present.bin", "D-1"},
    };
    for (const auto &c : cases) {
        auto out = upload(c.path, c.test, c.name, c.device);
        ASSERT_TRUE(out.error) << c.why;
        EXPECT_TRUE(out.error->is(VKRConnectionErrorDomain, VKRConnectionUploadNotAttemptedError)) << c.why;
        EXPECT_EQ(out.completions, 1) << c.why;
    }
    EXPECT_TRUE(server_->requests(Route::ResultFile).empty());
    EXPECT_TRUE(platform::files::exists(path));
}

} // namespace
} // namespace diagnostics_test
