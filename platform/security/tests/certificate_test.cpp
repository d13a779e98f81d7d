// Certificates from DER and PEM, their fields, and subject summaries.
#include <security/certificate.h>

#include "security_test_support.h"

namespace {

using namespace platform::security;
using security_tests::bytes;

class CertificateTest : public testing_support::VirtualClockFixture {
protected:
    void SetUp() override {
        VirtualClockFixture::SetUp();
        testkit::CertificateSpec spec;
        spec.commonName = "Leaf One";
        spec.organization = "Corvane";
        spec.serial = 0x1234;
        ca_ = testkit::makeCertificateAuthority(security_tests::subject("Test Root"));
        leaf_ = testkit::makeLeaf(ca_, spec);
    }
    testkit::Identity ca_;
    testkit::Identity leaf_;
};

TEST_F(CertificateTest, FromDERKeepsItsFields) {
    const platform::Data der = leaf_.certificate->der();
    auto certificate = Certificate::fromDER(der);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->der(), der);
    EXPECT_EQ(certificate->subjectText(), "CN=Leaf One,O=Corvane");
    EXPECT_EQ(certificate->issuerText(), "CN=Test Root");
    EXPECT_EQ(certificate->serialNumber(), (platform::Data{0x12, 0x34}));
    EXPECT_EQ(certificate->issuerDER(), ca_.certificate->subjectDER());
    EXPECT_EQ(certificate->notBefore(), now().addingSeconds(-86400));
    EXPECT_EQ(certificate->notAfter(), now().addingSeconds(365 * 86400.0));
    ASSERT_TRUE(certificate->publicKey());
    EXPECT_EQ(certificate->publicKey()->blockSize(), 256u);
}

TEST_F(CertificateTest, FromDERRejectsEverythingElse) {
    const platform::Data der = leaf_.certificate->der();
    platform::Data truncated(der.begin(), der.end() - 1);
    platform::Data trailing = der;
    trailing.push_back(0);
    for (const auto &input : {platform::Data{}, truncated, trailing, bytes("junk")})
        EXPECT_FALSE(Certificate::fromDER(input));
}

TEST_F(CertificateTest, FromPEM) {
    const std::string one = leaf_.certificatePEM;
    const std::string two = ca_.certificatePEM;
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const std::string truncated = one.substr(0, one.size() / 2);
    const std::string wrongLabel = "-----BEGIN PRIVATE KEY-----\n" + one.substr(28, one.size() - 28 - 26) +
                                   "-----END PRIVATE KEY-----\n";
    struct Case {
        const char *name;
        std::string text;
        std::vector<const testkit::Identity *> expected;
    };
    const Case cases[] = {
        {"one block", one, {&leaf_}},
        {"several blocks", one + two, {&leaf_, &ca_}},
        {"CRLF", crlf(one + two), {&leaf_, &ca_}},
        {"junk around", "subject=...\nsome text\n" + one + "between\n" + two + "trailer", {&leaf_, &ca_}},
        {"wrong label", wrongLabel, {}},
        {"truncated", truncated, {}},
        {"truncated then whole", truncated + two, {&ca_}},
        {"nothing", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto certificates = Certificate::fromPEM(c.text);
        ASSERT_EQ(certificates.size(), c.expected.size());
        for (size_t i = 0; i < certificates.size(); ++i)
            EXPECT_EQ(*certificates[i], *c.expected[i]->certificate);
    }
}

TEST_F(CertificateTest, SubjectSummary) {
    struct Case {
        testkit::CertificateSpec spec;
        std::string expected;
    };
    const Case cases[] = {
        {security_tests::subject("Name", "Org", "Unit"), "Name"},
        {security_tests::subject("", "Org", "Unit"), "Unit"},
        {security_tests::subject("", "Org"), "Org"},
        {security_tests::subject("", "", "", "US"), "C=US"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(testkit::makeLeaf(ca_, c.spec).certificate->subjectSummary(), c.expected);
    }
}

} // namespace
