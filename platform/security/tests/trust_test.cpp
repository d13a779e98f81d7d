// Trust evaluation: anchors, the device's explicit lists, time on the virtual clock, host names and
// the EV organisation name.
#include <security/trust.h>

#include "security_test_support.h"

namespace {

using namespace platform::security;
using platform::Value;
using security_tests::subject;
using security_tests::withDNS;
using security_tests::withPolicy;

class TrustTest : public security_tests::DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        ca_ = testkit::makeCertificateAuthority(subject("Test Root"));
        leaf_ = testkit::makeLeaf(ca_, withDNS(subject("server.test"), "server.test"));
    }
    void TearDown() override {
        setExtendedValidationPolicyOID("2.23.140.1.1");
        DeviceRootTest::TearDown();
    }

    TrustResult evaluate(const testkit::Identity &leaf, TrustPolicy policy, bool withAnchor = true,
                         Value::Dictionary *info = nullptr) {
        auto trust = Trust::create({leaf.certificate}, std::move(policy));
        EXPECT_TRUE(trust.ok());
        if (withAnchor)
            (*trust)->setAnchorCertificates({ca_.certificate});
        TrustResult result = TrustResult::Invalid;
        EXPECT_EQ((*trust)->evaluate(&result), kStatusSuccess);
        EXPECT_TRUE((*trust)->copyPublicKey()) << "the key is copyable whatever the result";
        if (info)
            *info = (*trust)->copyResult();
        return result;
    }

    testkit::Identity ca_;
    testkit::Identity leaf_;
};

TEST_F(TrustTest, Results) {
    auto other = testkit::makeCertificateAuthority(subject("Other Root"));
    auto strangerLeaf = testkit::makeLeaf(other, withDNS(subject("server.test"), "server.test"));
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::basicX509()), TrustResult::Unspecified);
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::ssl("server.test")), TrustResult::Unspecified);
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::ssl("other.test")), TrustResult::RecoverableTrustFailure);
    auto loopback = testkit::makeLeaf(ca_, withDNS(subject("loopback"), "127.0.0.1"));
    EXPECT_EQ(evaluate(loopback, TrustPolicy::ssl("127.0.0.1")), TrustResult::Unspecified);
    EXPECT_EQ(evaluate(loopback, TrustPolicy::ssl("127.0.0.2")), TrustResult::RecoverableTrustFailure);
    EXPECT_EQ(evaluate(strangerLeaf, TrustPolicy::basicX509()), TrustResult::RecoverableTrustFailure);
    EXPECT_EQ(evaluate(testkit::makeSelfSignedLeaf(subject("self")), TrustPolicy::basicX509()),
              TrustResult::RecoverableTrustFailure);
}

TEST_F(TrustTest, TimeIsTheVirtualClock) {
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::basicX509()), TrustResult::Unspecified);
    setDate(now().addingSeconds(400 * 86400.0));
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::basicX509()), TrustResult::RecoverableTrustFailure);
    setDate(now().addingSeconds(-800 * 86400.0));
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::basicX509()), TrustResult::RecoverableTrustFailure);
}

TEST_F(TrustTest, DeviceFoldersAnchorListAndDistrust) {
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::basicX509(), false), TrustResult::RecoverableTrustFailure);
    security_tests::writeFile(hostPath("/Library/Security/Anchors/root.pem"), ca_.certificatePEM);
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::basicX509(), false), TrustResult::Unspecified);

    auto listed = testkit::makeSelfSignedLeaf(subject("listed"));
    security_tests::writeFile(hostPath("/Library/Security/Trusted/listed.pem"), listed.certificatePEM);
    EXPECT_EQ(evaluate(listed, TrustPolicy::basicX509(), false), TrustResult::Proceed);

    security_tests::writeFile(hostPath("/Library/Security/Distrusted/root.pem"), ca_.certificatePEM);
    EXPECT_EQ(evaluate(leaf_, TrustPolicy::basicX509(), false), TrustResult::Deny);
}

TEST_F(TrustTest, ExtendedValidationName) {
    auto ev = testkit::makeLeaf(ca_, withPolicy(subject("proxy.test", "Corvane Inc."), "2.23.140.1.1"));
    Value::Dictionary info;
    EXPECT_EQ(evaluate(ev, TrustPolicy::basicX509(), true, &info), TrustResult::Unspecified);
    EXPECT_EQ(info[kTrustEVOrganizationNameKey], Value("Corvane Inc."));
    EXPECT_EQ(info[kTrustResultValueKey], Value(4));

    auto plain = testkit::makeLeaf(ca_, subject("proxy.test", "Corvane Inc."));
    evaluate(plain, TrustPolicy::basicX509(), true, &info);
    EXPECT_FALSE(info.count(kTrustEVOrganizationNameKey));

    // Only a trusted result names the organisation.
    evaluate(ev, TrustPolicy::basicX509(), false, &info);
    EXPECT_FALSE(info.count(kTrustEVOrganizationNameKey));

    // The OID is a setting.
    setExtendedValidationPolicyOID("1.2.3.4");
    evaluate(ev, TrustPolicy::basicX509(), true, &info);
    EXPECT_FALSE(info.count(kTrustEVOrganizationNameKey));
}

TEST_F(TrustTest, EmptyChainIsABadParameter) {
    auto trust = Trust::create({}, TrustPolicy::basicX509());
    ASSERT_FALSE(trust.ok());
    EXPECT_EQ(trust.error().code(), kStatusBadParameter);
}

} // namespace
