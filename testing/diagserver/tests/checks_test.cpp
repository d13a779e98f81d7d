// What the stand-in holds against a request: the fixed JSON fields and their order, a cookie, a
// port in Host, and the fields of a result file and of the downloads.
#include "client.h"

#include <testing/device_environment.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace diagserver_test {
namespace {

class ChecksTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();

    std::vector<std::string> violationsOf(const std::string &method, const std::string &path, Fields fields,
                                          const std::string &body = {}) {
        // The list grows over the life of the server, so the entries past the old count belong to
        // this request. This relies on violations being recorded by the time the reply is in.
        const size_t before = server_->violations().size();
        request(server_->port(), method, path, fields, body);
        auto all = server_->violations();
        return {all.begin() + static_cast<long>(before), all.end()};
    }
};

TEST_F(ChecksTest, JSONRequestsNeedTheirFieldsInOrderAndNoCookie) {
    const std::string path = "/velomar/v1.01/results";
    EXPECT_THAT(violationsOf("POST", path, jsonFields("S-1"), "{}"), ::testing::IsEmpty());

    // The changes address fields by their position in jsonFields: 0 Host, 1 Accept, 2
    // X-VKR-LOG-LEVEL, 3 Accept-Language, 4 Content-Type, 5 the session. Reordering that list
    // would make these cases alter the wrong field. Position 5 exists because a session is passed
    // in.
    struct Case {
        const char *why;
        std::function<void(Fields &)> change;
        std::string violation;
    } cases[] = {
        {"no Accept-Language", [](Fields &f) { f.erase(f.begin() + 3); },
         "the field Accept-Language is missing"},
        {"Content-Type before Accept", [](Fields &f) { std::swap(f[1], f[4]); }, "is out of order"},
        {"the session before Content-Type", [](Fields &f) { std::swap(f[4], f[5]); },
         "Diagnostic-Session-ID is out of order"},
        {"a cookie", [](Fields &f) { f.emplace_back("Cookie", "a=b"); }, "a cookie was sent"},
        {"Host with a port", [](Fields &f) { f[0].second = "127.0.0.1:8080"; }, "Host carries a port"},
        {"no Host", [](Fields &f) { f.erase(f.begin()); }, "the field Host is missing"},
        {"another Accept", [](Fields &f) { f[1].second = "*/*"; }, "Accept is not application/json"},
        {"a level that is no number", [](Fields &f) { f[2].second = "debug"; },
         "X-VKR-LOG-LEVEL is not a decimal number"},
    };
    for (const auto &c : cases) {
        Fields fields = jsonFields("S-1");
        c.change(fields);
        auto seen = violationsOf("POST", path, fields, "{}");
        // Contains with a substring lets one change raise further complaints, as a swap can put
        // more than one field out of order.
        EXPECT_THAT(seen, ::testing::Contains(::testing::HasSubstr(c.violation))) << c.why;
    }
}

TEST_F(ChecksTest, AResultFileNeedsItsOwnFieldsAndNoneOfTheJSONOnes) {
    const std::string body = "payload";
    // The size and digest describe the seven bytes of "payload"; both must be updated if the body
    // changes.
    Fields good = {{"Host", "127.0.0.1"},
                   {"Diagnostic-Device-ID", "D-1"},
                   {"RQT-file-sequence", "1"},
                   {"RQT-total-files", "1"},
                   {"RQT-file-MD5", "321c3cf486ed509164edec1e1981fec8"},
                   {"RQT-file-size", "7"},
                   {"Content-Type", "application/octet-stream"}};
    const std::string path = "/velomar/v1.01/results/3743/data/log.txt";
    EXPECT_THAT(violationsOf("POST", path, good, body), ::testing::IsEmpty());
    // Looked at before the faulty cases below, which post to the same path and could add uploads
    // of their own. The test number and the name are taken from the path: 3743 and log.txt.
    auto uploads = server_->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].matches);
    EXPECT_EQ(uploads[0].test, 3743);
    EXPECT_EQ(uploads[0].name, "log.txt");

    struct Case {
        const char *why;
        std::function<void(Fields &)> change;
        std::string violation;
    } cases[] = {
        {"an upper-case digest", [](Fields &f) { f[4].second = "321C3CF486ED509164EDEC1E1981FEC8"; },
         "RQT-file-MD5 is not 32 lower-case"},
        {"a wrong size", [](Fields &f) { f[5].second = "8"; }, "does not match"},
        {"no device", [](Fields &f) { f.erase(f.begin() + 1); }, "Diagnostic-Device-ID is missing"},
        {"a JSON field", [](Fields &f) { f.emplace_back("X-VKR-LOG-LEVEL", "0"); },
         "carries X-VKR-LOG-LEVEL"},
        {"another content type", [](Fields &f) { f[6].second = "application/json"; },
         "is not application/octet-stream"},
    };
    for (const auto &c : cases) {
        Fields fields = good;
        c.change(fields);
        EXPECT_THAT(violationsOf("POST", path, fields, body),
                    ::testing::Contains(::testing::HasSubstr(c.violation)))
            << c.why;
    }
    // No strings table was set, yet the session field is still reported: the check does not depend
    // on the download succeeding.
    EXPECT_THAT(violationsOf("GET", "/velomar/v1.01/assets/strings",
                             {{"Host", "127.0.0.1"}, {"Diagnostic-Session-ID", "S"}}),
                ::testing::Contains(::testing::HasSubstr("strings download carries Diagnostic-Session-ID")));
}

} // namespace
} // namespace diagserver_test
