// The archive receiver on a known archive: headers checked against the issued filer token, entries
// in order with their digests, "__fileclerk.json" against Form_Response_ID, the scripted status.
#include "portal_client.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>

namespace {

using portal_test::PortalClient;
using testing_portal::PortalStandin;
using testing_portal::UploadReport;

// A gzip-compressed ustar archive of (name, content) entries, in the given order.
std::string tarGz(const std::vector<std::pair<std::string, std::string>> &entries) {
    // The archive is written into a fixed buffer of 1 MiB, which it must fit once compressed; the
    // string is cut to the used length at the end.
    std::string out(1 << 20, '\0');
    size_t used = 0;
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_ustar(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto &[name, content] : entries) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // The size has to be known before the header is written, because a ustar header carries it
        // ahead of the content.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing flushes the compressor and writes the end of the archive, so the used length is
    // final only after this call.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

// Gives the digest as 64 lower-case hex characters. Leading zeros are kept, so a byte of value 10
// becomes "0a".
std::string sha256(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// Each test starts with a signed-on client and a filer token issued for response 5001. Uploads go
// straight to the submissions port with that token in a header and without the session cookie.
class PortalReceiver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(c.signOn()->status, 200);
        // Comes after the sign-on because the request is sent with the session cookie. A reply
        // without a token leaves an empty string, which the assertion below catches.
        auto reply = portal_test::json(c.get("/filer/get_token?Form_Response_ID=5001"));
        token = reply["token"].textOr();
        ASSERT_FALSE(token.empty());
    }

    // Takes every checked header as a parameter, so that a test can spoil one and leave the others
    // right.
    httplib::Result upload(const std::string &body, const std::string &authToken, const std::string &personID,
                           const std::string &response = "5001") {
        httplib::Client submit("127.0.0.1", portal->submissionsPort());
        submit.set_read_timeout(60, 0);
        return submit.Post(
            "/CusSeedSub/submit?version=1",
            {{"Auth_Token", authToken}, {"DS_Person_ID", personID}, {"Form_Response_ID", response}}, body,
            "application/gzip");
    }

    std::unique_ptr<PortalStandin> portal = PortalStandin::start([] {
        PortalStandin::Options o;
        o.recordBodyLimit = 16; // the receiver must work from the spooled body, not the record
        return o;
    }());
    PortalClient c{*portal};
    std::string token;
    std::string person = std::to_string(portal->participant().id);
};

TEST_F(PortalReceiver, ReportsEntriesInOrderAndAcceptsAMatchingFileclerk) {
    const std::string body = tarGz({{"wifi-0001.log", "log line\n"},
                                    {"Crash reports/App-2026-12-27.ips", std::string(20000, 'c')},
                                    {"__fileclerk.json", "{\"feedback_id\":5001}"}});
    // A status other than the default 200 shows that the scripted value is what an accepted upload
    // gets.
    portal->setSubmitStatus(201);
    auto r = upload(body, token, person);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    ASSERT_TRUE(portal->waitForUploads(1));

    const UploadReport report = portal->uploads().at(0);
    EXPECT_EQ(report.rejection, "");
    EXPECT_EQ(report.status, 201);
    EXPECT_EQ(report.authToken, token);
    EXPECT_EQ(report.dsPersonID, person);
    EXPECT_EQ(report.formResponseID, "5001");
    EXPECT_EQ(report.contentType, "application/gzip");
    EXPECT_EQ(report.bodyLength, body.size());
    EXPECT_TRUE(report.complete);
    // The record keeps just 16 bytes of the body, so a matching digest shows that the receiver
    // read all of it.
    EXPECT_EQ(report.sha256, sha256(body));
    ASSERT_EQ(report.entries.size(), 3u);
    EXPECT_EQ(report.entries[0].name, "wifi-0001.log");
    // Eight characters and the newline make 9 bytes.
    EXPECT_EQ(report.entries[0].size, 9u);
    EXPECT_EQ(report.entries[0].sha256, sha256("log line\n"));
    EXPECT_EQ(report.entries[1].name, "Crash reports/App-2026-12-27.ips");
    EXPECT_EQ(report.entries[1].size, 20000u);
    EXPECT_EQ(report.entries[2].name, "__fileclerk.json");
    // The report keeps the file's text unchanged, and beside it the number read from it.
    EXPECT_EQ(report.fileclerk, "{\"feedback_id\":5001}");
    EXPECT_EQ(report.feedbackID, 5001);
}

TEST_F(PortalReceiver, RefusesUploadsWhoseHeadersOrArchiveDoNotMatch) {
    const std::string good = tarGz({{"__fileclerk.json", "{\"feedback_id\":5001}"}});
    // Each case spoils one thing in an otherwise good upload: the token, the response ID, the
    // person, the fileclerk entry or the archive itself. Header mismatches answer 403 and content
    // problems 400. An ID given as the string "5001" does not count as equal to the number.
    struct Case {
        std::string body, authToken, person, response;
        int status;
        std::string rejection;
    } cases[] = {
        {good, "ft-made-up", person, "5001", 403, "Auth_Token was not issued for this Form_Response_ID"},
        {good, token, person, "5002", 403, "Auth_Token was not issued for this Form_Response_ID"},
        {good, "", person, "5001", 403, "Auth_Token was not issued for this Form_Response_ID"},
        {good, token, "0", "5001", 403, "DS_Person_ID is not the participant's"},
        {tarGz({{"__fileclerk.json", "{\"feedback_id\":5002}"}}), token, person, "5001", 400,
         "feedback_id does not equal Form_Response_ID"},
        {tarGz({{"__fileclerk.json", "{\"feedback_id\":\"5001\"}"}}), token, person, "5001", 400,
         "feedback_id does not equal Form_Response_ID"},
        {tarGz({{"a.txt", "a"}}), token, person, "5001", 400, "no __fileclerk.json"},
        {"not an archive", token, person, "5001", 400, ""},
        {good.substr(0, good.size() / 2), token, person, "5001", 400, ""},
    };
    size_t n = 0;
    for (const auto &k : cases) {
        auto r = upload(k.body, k.authToken, k.person, k.response);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << n;
        // Reports pile up over the cases, so the first case waits for one report, the second for
        // two, and the last in the list then belongs to the current case. The increment here also
        // means that the message above shows a number counted from 0 and the one below a number
        // counted from 1.
        ASSERT_TRUE(portal->waitForUploads(++n));
        const auto report = portal->uploads().back();
        // An empty rejection in a case stands for an unreadable archive: only the "archive: "
        // prefix is fixed, and the error text merely has to be present.
        if (k.rejection.empty()) {
            EXPECT_EQ(report.rejection.rfind("archive: ", 0), 0u) << report.rejection;
            EXPECT_NE(report.archiveError, "");
        } else {
            EXPECT_EQ(report.rejection, k.rejection) << n;
        }
    }
    // The good archive with the right headers still goes through afterwards.
    EXPECT_EQ(upload(good, token, person)->status, 200);
}

} // namespace
