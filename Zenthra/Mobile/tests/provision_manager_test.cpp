// ZTMExternalProvisionManager: built-in fallbacks, verified storing, replacement by label, failed
// stores that keep the old state, and forgetting a realm's certificate.
#include "fixture.h"

#include <ZTFEncryption.h>
#include <ZTMDeployment.h>
#include <ZTMExternalProvisionManager.h>
#include <ZTMExternalSettings.h>

#include <foundation/clock.h>
#include <security/keychain.h>

namespace keychain = platform::security::keychain;
namespace security = platform::security;
namespace testkit = platform::security::testkit;
using platform::Value;

namespace {

// Dates left unset are passed on unset, so only the tests that need an expired certificate fill
// them in.
testkit::CertificateSpec spec(std::string name, uint64_t serial,
                              std::optional<platform::Date> notBefore = std::nullopt,
                              std::optional<platform::Date> notAfter = std::nullopt) {
    testkit::CertificateSpec out;
    out.commonName = std::move(name);
    out.serial = serial;
    out.notBefore = notBefore;
    out.notAfter = notAfter;
    return out;
}

class ProvisionManagerTest : public ZTMTest {
protected:
    void SetUp() override {
        ZTMTest::SetUp();
        // This root signs what leaf() makes, and writing its PEM among the device's anchors is
        // what lets those leaves verify when they are stored. A self-signed leaf has no such
        // anchor behind it.
        authority_ = testkit::makeCertificateAuthority(spec("Test Root", 100));
        root().writeFile("/Library/Security/Anchors/root.pem", authority_.certificatePEM);
    }
    security::CertificateRef leaf(std::string name, uint64_t serial) {
        return testkit::makeLeaf(authority_, spec(std::move(name), serial)).certificate;
    }
    // Reads the certificate straight from the deployment, not through the manager, so the expected
    // key is found independently. Every realm but the production one shares otherCertificate().
    static security::CertificateRef builtIn(std::string_view realm) {
        auto text = std::string(realm) == ZTMDeployment::kProductionRealm
                        ? ZTMDeployment::productionCertificate()
                        : ZTMDeployment::otherCertificate();
        return security::Certificate::fromDER(*ZTFDecodeBase64(text));
    }
    // Keys are compared by their encoded bytes because separate reads may return separate objects.
    // A null key becomes empty data, so a missing key fails the comparison with a real one instead
    // of crashing the test.
    static platform::Data keyOf(const security::KeyRef &key) {
        return key ? key->subjectPublicKeyInfo() : platform::Data{};
    }
    size_t itemsLabelled(const std::string &label) {
        Value items;
        EXPECT_EQ(testkit::listKeychainItems(&items), 0);
        size_t n = 0;
        // The conditional makes a temporary copy of the array, which the range-for keeps alive for
        // the loop. A listing that is not an array counts as no items.
        for (const auto &item : items.asArray() ? *items.asArray() : Value::Array{})
            n += item[keychain::kAttrLabel].textOr() == label;
        return n;
    }

    std::shared_ptr<ZTMExternalSettings> settings_ = ZTMExternalSettings::make();
    // Must stay declared after settings_, since members are initialised in declaration order and
    // the manager takes that pointer. Sharing the object lets the tests read what the manager
    // recorded.
    ZTMExternalProvisionManager manager_{settings_, std::make_shared<ZTMKeychainManager>()};
    testkit::Identity authority_;
    const std::string realm_ = ZTMDeployment::kAcceptanceTestNewRealm;
};

TEST_F(ProvisionManagerTest, NothingStoredGivesTheBuiltInKeyAndVersionZero) {
    EXPECT_EQ(keyOf(manager_.publicKeyForRealm(realm_)), keyOf(builtIn(realm_)->publicKey()));
    EXPECT_EQ(keyOf(manager_.publicKeyForRealm(ZTMDeployment::kProductionRealm)),
              keyOf(builtIn(ZTMDeployment::kProductionRealm)->publicKey()));
    // "0" is the version reported whenever the built-in key is in use.
    EXPECT_EQ(manager_.publicKeyVersionForRealm(realm_), "0");
    EXPECT_FALSE(manager_.isDeviceIdentityValidForRealm(realm_));
}

TEST_F(ProvisionManagerTest, StoredCertificateWinsUntilItVanishesOrIsCleared) {
    auto certificate = leaf("signon.example", 1);
    ASSERT_TRUE(manager_.setPublicKeyWithCertificate(certificate, "5", realm_));
    // The recorded name is the certificate's common name, which is also the keychain label that
    // itemsLabelled() counts.
    EXPECT_EQ(settings_->publicKeyCertificateNameForRealm(realm_), "signon.example");
    EXPECT_EQ(manager_.publicKeyVersionForRealm(realm_), "5");
    EXPECT_EQ(keyOf(manager_.publicKeyForRealm(realm_)), keyOf(certificate->publicKey()));

    // The certificate vanishes from the keychain: version "0" and the built-in key.
    ASSERT_EQ(testkit::clearKeychainItems(), 0);
    // The test changed no setting, yet the version drops from "5" to "0": the manager reports a
    // stored version only while the certificate itself can be found.
    EXPECT_EQ(manager_.publicKeyVersionForRealm(realm_), "0");
    EXPECT_EQ(keyOf(manager_.publicKeyForRealm(realm_)), keyOf(builtIn(realm_)->publicKey()));

    // Stores again so that the clearing has an item to remove; after the emptied keychain above, a
    // count of zero would prove nothing.
    ASSERT_TRUE(manager_.setPublicKeyWithCertificate(certificate, "6", realm_));
    manager_.clearPublicKeyForRealm(realm_);
    // The settings give back empty strings once cleared, and the manager turns the empty version
    // into "0".
    EXPECT_EQ(settings_->publicKeyCertificateNameForRealm(realm_), "");
    EXPECT_EQ(settings_->publicKeyVersionForRealm(realm_), "");
    EXPECT_EQ(itemsLabelled("signon.example"), 0u);
    EXPECT_EQ(manager_.publicKeyVersionForRealm(realm_), "0");
}

TEST_F(ProvisionManagerTest, OneItemPerLabel) {
    auto first = leaf("signon.example", 1);
    ASSERT_TRUE(manager_.setPublicKeyWithCertificate(first, "1", realm_));
    ASSERT_TRUE(manager_.setPublicKeyWithCertificate(first, "2", realm_)); // identical: counts as stored
    EXPECT_EQ(itemsLabelled("signon.example"), 1u);
    // The same common name with another serial is a different certificate under the same label, so
    // it has to take the place of the first and not sit beside it.
    auto second = leaf("signon.example", 2);
    ASSERT_TRUE(manager_.setPublicKeyWithCertificate(second, "3", realm_));
    EXPECT_EQ(itemsLabelled("signon.example"), 1u);
    EXPECT_EQ(manager_.publicKeyVersionForRealm(realm_), "3");
}

TEST_F(ProvisionManagerTest, UnverifiableCertificatesAreRefused) {
    auto good = leaf("signon.example", 1);
    // A good certificate goes in first, so that each refusal can be shown to leave item, key and
    // version "1" untouched.
    ASSERT_TRUE(manager_.setPublicKeyWithCertificate(good, "1", realm_));
    auto now = platform::Clock::now();
    // Signed by the anchored root, so only the dates are wrong: valid from ten days ago (-864000
    // seconds) until one day ago.
    auto expired = testkit::makeLeaf(authority_, spec("signon.example", 7, now.addingSeconds(-86400 * 10),
                                                      now.addingSeconds(-86400)))
                       .certificate;
    // Given no past dates, but it signs itself and so does not chain to the root written in
    // SetUp().
    auto unanchored = testkit::makeSelfSignedLeaf(spec("signon.example", 8)).certificate;
    // Both carry the good certificate's common name. Removing the old item by label before
    // verifying the new one would therefore show up here as a lost key or a count of 0.
    for (const auto &bad : {expired, unanchored}) {
        EXPECT_FALSE(manager_.setPublicKeyWithCertificate(bad, "9", realm_));
        EXPECT_EQ(manager_.publicKeyVersionForRealm(realm_), "1");
        EXPECT_EQ(keyOf(manager_.publicKeyForRealm(realm_)), keyOf(good->publicKey()));
        EXPECT_EQ(itemsLabelled("signon.example"), 1u);
    }
}

TEST_F(ProvisionManagerTest, FailedStoreKeepsItemKeyAndVersion) {
    auto old = leaf("signon.example", 1);
    ASSERT_TRUE(manager_.setPublicKeyWithCertificate(old, "1", realm_));
    // Injected only after the first store, which would otherwise fail too. The second certificate
    // is valid, so its refusal comes from the keychain and not from verification; the old item
    // must still be there afterwards, along with its version.
    testkit::injectKeychainStatus(testkit::KeychainOperation::Add, security::kStatusNoAccess, 3);
    EXPECT_FALSE(manager_.setPublicKeyWithCertificate(leaf("signon.example", 2), "2", realm_));
    EXPECT_EQ(manager_.publicKeyVersionForRealm(realm_), "1");
    EXPECT_EQ(itemsLabelled("signon.example"), 1u);
    EXPECT_EQ(keyOf(manager_.publicKeyForRealm(realm_)), keyOf(old->publicKey()));
}

TEST_F(ProvisionManagerTest, ExpiredBuiltInCertificateStillGivesItsKey) {
    auto now = platform::Clock::now();
    auto expired = testkit::makeSelfSignedLeaf(
                       spec("old built-in", 9, now.addingSeconds(-86400 * 10), now.addingSeconds(-86400)))
                       .certificate;
    // The "other" entry of this preference takes precedence over the compiled-in certificate for
    // realm_. The one given here is expired and self-signed, which storing would refuse, but a
    // built-in certificate only has its key read.
    ASSERT_TRUE(platform::preferences::setValue(
        kZTMDefaultPublicKeyCertificatesKey,
        Value::dictionary({{"other", Value(*ZTFEncodeBase64(expired->der()))}}), kZTFLogPreferencesAppID));
    EXPECT_EQ(keyOf(manager_.publicKeyForRealm(realm_)), keyOf(expired->publicKey()));

    // An entry that is not Base64 gives no key at all; the manager does not fall back to the
    // compiled-in certificate.
    ASSERT_TRUE(platform::preferences::setValue(kZTMDefaultPublicKeyCertificatesKey,
                                                Value::dictionary({{"other", Value("!!!")}}),
                                                kZTFLogPreferencesAppID));
    EXPECT_EQ(manager_.publicKeyForRealm(realm_), nullptr);
}

} // namespace
