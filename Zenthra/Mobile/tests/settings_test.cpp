// ZTMSettings and ZTMExternalSettings: realm lookups and their case rules, the local test endpoint,
// preference accessors, and the coalesced change notice.
#include "fixture.h"

#include <ZTMBaseLocale.h>
#include <ZTMDeployment.h>
#include <ZTMExternalSettings.h>

#include <dispatch/run_loop.h>

using platform::Value;
namespace preferences = platform::preferences;

namespace {

// Counts the notices it receives, so a test can tell one coalesced notice from one notice per
// write.
class CountingDelegate : public ZTMSettingsDelegate {
public:
    void settingsDidChange(ZTMSettings &) override { ++notices; }
    int notices = 0;
};

class SettingsTest : public ZTMTest {
protected:
    void SetUp() override {
        ZTMTest::SetUp();
        // The realm names are looked up through the shared locale, so it is pinned to English
        // before a test compares texts such as "UAT".
        ZTMBaseLocale::resetSharedInstanceForTesting(std::vector<std::string>{"en"});
    }
    void TearDown() override {
        // The shared locale outlives a single test, so the list given in SetUp is dropped here.
        ZTMBaseLocale::resetSharedInstanceForTesting(std::nullopt);
        ZTMTest::TearDown();
    }
    // Lets the current run loop handle what is already due and return. The zero duration means it
    // does not wait for later work, so a test that expects no notice finishes at once.
    static void runOnePass() {
        platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::Duration::zero(),
                                               false);
    }
    // Made while the fixture object is constructed, which GoogleTest does before SetUp. A test
    // whose preference must be there when make() runs therefore creates its own object, as
    // RealmServersOverride does.
    std::shared_ptr<ZTMExternalSettings> settings_ = ZTMExternalSettings::make();
};

TEST_F(SettingsTest, RealmLookupsUpperCaseTheRealm) {
    std::string production = ZTMDeployment::kProductionRealm;
    std::string lower = production;
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(settings_->serverForRealm(lower), settings_->serverForRealm(production));
    EXPECT_EQ(settings_->authenticateURLStringForRealm(lower),
              "https://" + ZTMDeployment::realmServers().at(production) + "/profileservice/authenticate");
    EXPECT_EQ(settings_->verifyTicketURLStringForRealm(production),
              "https://" + ZTMDeployment::realmServers().at(production) +
                  "/profileservice/validateserviceticket");
    // Reset links fall back: a realm with its own site gets that one, and an unknown realm gets
    // the production site.
    EXPECT_EQ(settings_->dorvaskLinkForRealm(std::string(ZTMDeployment::kAcceptanceTestNewRealm)),
              ZTMDeployment::resetSites().at(ZTMDeployment::kAcceptanceTestNewRealm));
    EXPECT_EQ(settings_->dorvaskLinkForRealm("nowhere"), ZTMDeployment::productionResetSite());
    // Server lookups have no such fallback. An unknown realm still gives a string, with "(null)"
    // in place of the server, while a null realm gives a null result, so has_value() does not tell
    // a caller whether the realm is known.
    EXPECT_EQ(settings_->serverForRealm("nowhere"), "https://(null)");
    EXPECT_EQ(settings_->serverForRealm(std::nullopt), std::nullopt);

    // Certificate name and version keys keep the realm as passed.
    settings_->setPublicKeyVersion("7", production);
    EXPECT_EQ(settings_->publicKeyVersionForRealm(production), "7");
    EXPECT_EQ(settings_->publicKeyVersionForRealm(lower), std::nullopt);
    // The stored key is the fixed prefix followed by the realm exactly as passed, which is why the
    // lower-case lookup above finds nothing.
    EXPECT_EQ(preferences::copyValue("ZTMDSKeyVersionKey-" + production, kZTFLogPreferencesAppID),
              Value("7"));
}

TEST_F(SettingsTest, DefaultCertificateIsCaseSensitive) {
    std::string production = ZTMDeployment::kProductionRealm;
    std::string lower = production;
    // One changed letter is enough to miss the production certificate, since this lookup does not
    // upper-case the realm.
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    EXPECT_EQ(settings_->defaultPublicKeyStringForRealm(production), ZTMDeployment::productionCertificate());
    EXPECT_EQ(settings_->defaultPublicKeyStringForRealm(lower), ZTMDeployment::otherCertificate());
    EXPECT_NE(ZTMDeployment::productionCertificate(), ZTMDeployment::otherCertificate());
    ASSERT_TRUE(preferences::setValue(kZTMDefaultPublicKeyCertificatesKey,
                                      Value::dictionary({{"other", Value("QUJD")}}),
                                      kZTFLogPreferencesAppID));
    // The preference replaces single entries. It holds just "other", so the realm that falls back
    // to that entry now gets "QUJD" while production keeps its built-in certificate.
    EXPECT_EQ(settings_->defaultPublicKeyStringForRealm(lower), "QUJD");
    EXPECT_EQ(settings_->defaultPublicKeyStringForRealm(production), ZTMDeployment::productionCertificate());
}

TEST_F(SettingsTest, LocalTestEndpointIsLoopbackOnly) {
    // With the local end point on, the realm no longer selects the server: the unknown "any" and
    // the production realm both get the loopback address, over http instead of https.
    settings_->setIsUsingLocalTestEndPoint(true);
    EXPECT_EQ(settings_->authenticateURLStringForRealm("any"),
              "http://127.0.0.1:14277/profileservice/authenticate");
    EXPECT_EQ(settings_->verifyTicketURLStringForRealm(std::string(ZTMDeployment::kProductionRealm)),
              "http://127.0.0.1:14277/profileservice/validateserviceticket");

    // Host and port are read at lookup time, so the existing settings object follows these writes
    // without being made again.
    ASSERT_TRUE(preferences::setValue(kZTMLocalTestEndPointPortKey, Value(18080), kZTFLogPreferencesAppID));
    ASSERT_TRUE(
        preferences::setValue(kZTMLocalTestEndPointHostKey, Value("localhost"), kZTFLogPreferencesAppID));
    EXPECT_EQ(settings_->serverForRealm("x"), "http://localhost:18080");

    ASSERT_TRUE(
        preferences::setValue(kZTMLocalTestEndPointHostKey, Value("evil.example"), kZTFLogPreferencesAppID));
    EXPECT_EQ(settings_->serverForRealm("x"), "http://127.0.0.1:18080");
    EXPECT_EQ(countMessages("ZTMLocalTestEndPointHost is not a loopback host"), 1u);
}

TEST_F(SettingsTest, RealmServersOverride) {
    // The key has to be in upper case because the lookup upper-cases its argument: "standin" is
    // searched as "STANDIN".
    ASSERT_TRUE(preferences::setValue(kZTMRealmServersKey,
                                      Value::dictionary({{"STANDIN", Value("127.0.0.1:9999/ztmob")}}),
                                      kZTFLogPreferencesAppID));
    auto fresh = ZTMExternalSettings::make();
    EXPECT_EQ(fresh->serverForRealm("standin"), "https://127.0.0.1:9999/ztmob");
    EXPECT_TRUE(fresh->serverForRealm(std::string(ZTMDeployment::kProductionRealm)).has_value());
}

TEST_F(SettingsTest, RealmNamesAreLookedUpAsEnglishKeys) {
    auto names = settings_->realmNames();
    EXPECT_EQ(names.at(ZTMDeployment::kAcceptanceTestRealm), "Acceptance Test (Old)");
    EXPECT_EQ(settings_->realmShortNames().at(ZTMDeployment::kAcceptanceTestNewRealm), "UAT");
    // This realm has no display name. count() is used because at() would throw for the absent key.
    EXPECT_EQ(names.count(ZTMDeployment::kNewFeaturesDevelopmentRealm), 0u);
}

TEST_F(SettingsTest, TwoWritesGiveOneNotice) {
    auto delegate = std::make_shared<CountingDelegate>();
    settings_->setDelegate(delegate);
    // Starts the count at zero so that the check below measures these two setters alone.
    preferences::resetSynchronizeCount();
    settings_->setRecentUserName("jane");
    settings_->setDefaultUserName("john");
    EXPECT_TRUE(settings_->shouldNotifyDelegate());
    EXPECT_GE(preferences::synchronizeCount(), 2u);
    // The writes are stored at once, but the notice waits for the run loop; the second write joins
    // the one already pending.
    EXPECT_EQ(delegate->notices, 0);
    runOnePass();
    EXPECT_EQ(delegate->notices, 1);
    EXPECT_FALSE(settings_->shouldNotifyDelegate());
    EXPECT_EQ(settings_->recentUserName(), "jane");
    EXPECT_EQ(settings_->defaultUserName(), "john");

    // Delivery cleared the pending flag, so a later write schedules a new notice and the total
    // becomes 2. Writing null removes the name.
    settings_->setRecentUserName(std::nullopt);
    runOnePass();
    EXPECT_EQ(delegate->notices, 2);
    EXPECT_EQ(settings_->recentUserName(), std::nullopt);
}

TEST_F(SettingsTest, DestroyingCancelsThePendingNotice) {
    auto delegate = std::make_shared<CountingDelegate>();
    auto doomed = ZTMExternalSettings::make();
    doomed->setDelegate(delegate);
    doomed->setLogLevel(3);
    // Destroyed before the run loop gets a turn. The delegate is still held by the test, so a
    // notice that got through would be counted. The log level itself has already taken effect.
    doomed.reset();
    runOnePass();
    EXPECT_EQ(delegate->notices, 0);
    EXPECT_EQ(ZTFLogSettingsGetLevel(), 3u);
}

TEST_F(SettingsTest, AllValues) {
    settings_->setRecentUserName("jane");
    // Replaces the whole set instead of merging: the user name written before is gone and the two
    // new entries remain.
    settings_->setAllValues({{"a", Value(1)}, {"b", Value("x")}});
    auto all = settings_->allValues();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all.count(kZTMRecentUserNameKey), 0u);
    settings_->purgeAllValues();
    EXPECT_TRUE(settings_->allValues().empty());
}

// The base class has nowhere to store values: the setter leaves nothing to read back and no notice
// pending, and without a realm table the server part comes out as "(null)".
TEST_F(SettingsTest, BaseSettingsHaveNoDomain) {
    auto base = std::make_shared<ZTMSettings>();
    base->setRecentUserName("x");
    EXPECT_EQ(base->recentUserName(), std::nullopt);
    EXPECT_EQ(base->realmServers(), std::nullopt);
    EXPECT_EQ(base->serverForRealm("x"), "https://(null)");
    EXPECT_FALSE(base->shouldNotifyDelegate());
}

} // namespace
