/*
 * Checks the factory that makes the library's components and launches its HTTP handlers, then the
 * system information and the cryptograph. A launched handler enters the factory's pool and gets a
 * finalize block; running that block takes it out again, and the network indicator is on while the
 * pool holds a handler. The test handler sends nothing, so a request ends exactly when a test
 * calls finish. Interfaces, device properties and the system version are replaced through platform
 * test seams, and log messages serve as evidence of which path ran.
 */
#include "token_test_fixture.h"

#include <ZTMExternalSettings.h>

#include <Panelry/application.h>

namespace {

using platform::net::NetworkInterfaceEntry;

class RecordingHandler : public ZTMPooledHandler {
public:
    explicit RecordingHandler(ZTMZenthraPrivate *factory) : factory_(factory) {}
    void setFinalizeBlock(FinalizeBlock block) override { block_ = std::move(block); }
    void launchMethodInvocation() override {
        ++launches;
        // Read during the launch itself: the handler must already be in the pool, since a request
        // that ended at once could otherwise not be removed. It needs self to be set, as
        // makeHandler does.
        poolHeldMe = factory_->handlers().count(self.lock()) == 1;
    }
    std::optional<std::string> address() const override { return "http://127.0.0.1:1/ztmob"; }
    // What a finished request does: hand itself to its finalize block.
    void finish() {
        // Calls a copy, because the factory clears the handler's block while that block runs, and
        // destroying a function during its own call is undefined.
        if (auto block = block_)
            block(self.lock());
    }
    bool hasFinalizeBlock() const { return static_cast<bool>(block_); }

    // Weak, since a strong reference to itself would keep the handler alive for good.
    std::weak_ptr<RecordingHandler> self;
    int launches = 0;
    bool poolHeldMe = false;

private:
    // Not owned; the factory must still exist when the handler is launched.
    ZTMZenthraPrivate *factory_;
    FinalizeBlock block_;
};

class FactoryTest : public ZTMTokenTest {
protected:
    void SetUp() override {
        // The base set-up comes first; the application is then made anew so that the indicator
        // history starts empty.
        ZTMTokenTest::SetUp();
        Panelry::Application::reset();
    }
    std::shared_ptr<RecordingHandler> makeHandler() {
        auto handler = std::make_shared<RecordingHandler>(factory_.get());
        handler->self = handler;
        return handler;
    }
    static std::vector<bool> indicatorHistory() {
        return Panelry::Application::shared().networkActivityIndicatorHistory();
    }
};

TEST_F(FactoryTest, NewestFactoryIsTheDefaultUntilItGoesAway) {
    EXPECT_EQ(ZTMFactory::defaultFactory(), factory_.get());
    // Construction alone registers a factory as the default.
    auto newer = std::make_unique<ZTMZenthraPrivate>();
    EXPECT_EQ(ZTMFactory::defaultFactory(), newer.get());
    factory_.reset(); // an older factory going away leaves the newer registration alone
    EXPECT_EQ(ZTMFactory::defaultFactory(), newer.get());
    newer.reset();
    EXPECT_EQ(ZTMFactory::defaultFactory(), nullptr);
}

TEST_F(FactoryTest, ComponentsAreMadeOnceOfTheFactorysClasses) {
    // Overriding the maker hook is enough to change the class of the settings; the caching stays
    // with the base class.
    class ExternalFactory : public ZTMZenthraPrivate {
    protected:
        std::shared_ptr<ZTMSettings> makeSettings() override { return ZTMExternalSettings::make(); }
    };
    auto external = std::make_shared<ExternalFactory>();
    auto settings = external->settings();
    EXPECT_EQ(settings, external->settings());
    EXPECT_NE(dynamic_cast<ZTMExternalSettings *>(settings.get()), nullptr);
    EXPECT_EQ(external->keychain(), external->keychain());
    EXPECT_EQ(external->provisionManager(), external->provisionManager());
    EXPECT_EQ(external->systemInfo(), external->systemInfo());
    EXPECT_EQ(external->cryptograph(), external->cryptograph());
    EXPECT_EQ(countMessages("Creating Settings instance"), 1u);
    EXPECT_EQ(countMessages("Creating Provision Manager"), 1u);
    // The shared instances are the newest factory's components.
    EXPECT_EQ(ZTMSettings::sharedInstance(), settings);
    EXPECT_EQ(ZTMKeychainManager::sharedInstance(), external->keychain());
    EXPECT_EQ(ZTMProvisionManager::sharedInstance(), external->provisionManager());
    external.reset();
    // The fixture's older factory is still alive here, yet it does not become the default again: a
    // registration is replaced, not stacked. The shared instances are looked up through the
    // default factory, so they become null with it.
    ASSERT_EQ(ZTMFactory::defaultFactory(), nullptr);
    EXPECT_EQ(ZTMKeychainManager::sharedInstance(), nullptr);
}

TEST_F(FactoryTest, IndicatorGoesOnOnceAndOffAfterTheSecondHandler) {
    auto first = makeHandler();
    auto second = makeHandler();
    factory_->launchHandler(first);
    factory_->launchHandler(second);
    // The history lists the switches of the indicator, so a single true means that the second
    // launch did not switch it on again.
    EXPECT_EQ(indicatorHistory(), std::vector<bool>{true});
    EXPECT_TRUE(first->poolHeldMe);
    EXPECT_EQ(first->launches, 1);

    // The block removes the first handler from the pool; the second is still there, so the
    // indicator stays on.
    first->finish();
    EXPECT_TRUE(Panelry::Application::shared().isNetworkActivityIndicatorVisible());
    EXPECT_FALSE(first->hasFinalizeBlock());
    second->finish();
    EXPECT_EQ(indicatorHistory(), (std::vector<bool>{true, false}));
    // The emptied pool is itself discarded, not kept for the next launch.
    EXPECT_FALSE(factory_->hasHandlersPool());

    // A removal of a handler already gone is logged once and changes nothing.
    factory_->removeHandler(second);
    EXPECT_EQ(countMessages("HTTP handler "), 1u);
    EXPECT_EQ(indicatorHistory(), (std::vector<bool>{true, false}));

    // The next launch makes a new pool and switches the indicator on again.
    factory_->launchHandler(first);
    EXPECT_EQ(indicatorHistory(), (std::vector<bool>{true, false, true}));
}

TEST_F(FactoryTest, NullHandlerIsLoggedAndIgnored) {
    factory_->launchHandler(nullptr);
    EXPECT_EQ(countMessages("Trying to launch nil handler"), 1u);
    EXPECT_TRUE(indicatorHistory().empty());
}

TEST_F(FactoryTest, RemoveAllLeavesNoPoolAndClearsEveryBlock) {
    auto first = makeHandler();
    auto second = makeHandler();
    factory_->launchHandler(first);
    factory_->launchHandler(second);
    // Two handlers leave but the indicator goes off once. With their blocks cleared, a late finish
    // has nothing to call and cannot reach the factory.
    factory_->removeAllHandlers();
    EXPECT_FALSE(factory_->hasHandlersPool());
    EXPECT_FALSE(first->hasFinalizeBlock());
    EXPECT_FALSE(second->hasFinalizeBlock());
    EXPECT_EQ(indicatorHistory(), (std::vector<bool>{true, false}));
}

// ---- System information ----

TEST_F(FactoryTest, IPAddressPrefersCellularThenWifiThenLoopback) {
    using Family = NetworkInterfaceEntry::Family;
    struct Case {
        const char *name;
        // No value stands for an interface list that could not be read, as opposed to one without
        // a usable entry.
        std::optional<std::vector<NetworkInterfaceEntry>> list;
        const char *expected;
    };
    // ppp0 wins even with en0 listed after it. Among en0 entries the last IPv4 one counts, so .3
    // replaces .2 and the IPv6 entry is skipped. An address on en1 is not used, and the result is
    // then loopback.
    const Case cases[] = {
        {"both",
         std::vector<NetworkInterfaceEntry>{{"ppp0", Family::IPv4, "10.1.1.1", {}},
                                            {"en0", Family::IPv4, "192.168.0.2", {}}},
         "10.1.1.1"},
        {"later en0 replaces",
         std::vector<NetworkInterfaceEntry>{{"en0", Family::IPv4, "192.168.0.2", {}},
                                            {"en0", Family::IPv4, "192.168.0.3", {}},
                                            {"en0", Family::IPv6, "fe80::1", {}}},
         "192.168.0.3"},
        {"neither",
         std::vector<NetworkInterfaceEntry>{{"lo0", Family::IPv4, "127.0.0.1", {}},
                                            {"en1", Family::IPv4, "172.16.0.9", {}}},
         "127.0.0.1"},
        {"unreadable", std::nullopt, "127.0.0.1"},
    };
    for (const auto &c : cases) {
        platform::net::network_testing::setInterfaces(c.list);
        EXPECT_EQ(ZTMSystemInfo().IPAddress(), c.expected) << c.name;
    }
}

TEST_F(FactoryTest, MACAddressIsTheLastEthernetEntryInLowerCaseHex) {
    using Family = NetworkInterfaceEntry::Family;
    platform::net::network_testing::setInterfaces(std::vector<NetworkInterfaceEntry>{
        {"en0", Family::Link, "", {0xAA, 0xBB, 0x00, 0x01, 0x02, 0x03}},
        {"en1", Family::Link, "", {0x0A, 0x0B, 0x0C, 0xD0, 0xE0, 0xF0}},
        {"en1", Family::IPv4, "1.2.3.4", {}},
    });
    // Link entries supply the bytes, and en1 replaces en0. Two digits per byte keep the leading
    // zero, so 0x0A gives "0a"; the IPv4 entry that follows does not disturb the result.
    EXPECT_EQ(ZTMSystemInfo().MACAddress(), "0a0b0cd0e0f0");
    platform::net::network_testing::setInterfaces(
        std::vector<NetworkInterfaceEntry>{{"en0", Family::IPv4, "1.2.3.4", {}}});
    // Unlike the IP address there is no fallback: without a link entry the result is empty.
    EXPECT_EQ(ZTMSystemInfo().MACAddress(), std::nullopt);
    platform::net::network_testing::setInterfaces(std::nullopt);
    EXPECT_EQ(ZTMSystemInfo().MACAddress(), std::nullopt);
}

TEST_F(FactoryTest, DeviceIdentifierComesFromThePropertyListElseTheVendorAndIsKept) {
    EXPECT_EQ(ZTMSystemInfo().uniqueDeviceIdentifier(), kDeviceID);
    // The changed property must have no effect: the identifier is kept outside the object, as a
    // new ZTMSystemInfo is made for every query.
    setDeviceProperties("<key>UniqueDeviceID</key><string>changed</string>");
    EXPECT_EQ(ZTMSystemInfo().uniqueDeviceIdentifier(), kDeviceID);

    // Without this reset the kept identifier would hide the vendor fallback.
    ZTMSystemInfo::resetUniqueDeviceIdentifierForTesting();
    setDeviceProperties("");
    auto vendor = platform::UUID::random();
    Panelry::Device::current().setIdentifierForVendor(vendor);
    EXPECT_EQ(ZTMSystemInfo().uniqueDeviceIdentifier(), vendor.uuidString());
}

TEST_F(FactoryTest, DeviceFactsComeFromThePlatform) {
    Panelry::Device::current().setModel("Tablet");
    Panelry::Device::current().setSystemVersion("10.2.1");
    ZTMSystemInfo info;
    EXPECT_EQ(info.deviceModel(), "Tablet");
    EXPECT_EQ(info.systemVersion(), "10.2.1");
    EXPECT_EQ(info.randomBytesWithSize(24)->size(), 24u);
}

TEST_F(FactoryTest, ModernSystemFromFoundationVersion994) {
    // 993.9 must not be rounded up to the limit, and 994.0 itself already counts as modern.
    const std::pair<double, bool> cases[] = {{993.0, false}, {993.9, false}, {994.0, true}, {1200.5, true}};
    for (auto [version, modern] : cases) {
        platform::process::setFoundationVersionNumber(version);
        EXPECT_EQ(ZTMSystemInfo().isRunningOnModernMobileSystem(), modern) << version;
    }
    // With no version number set the system counts as modern.
    platform::process::setFoundationVersionNumber(std::nullopt);
    EXPECT_TRUE(ZTMSystemInfo().isRunningOnModernMobileSystem());
}

// ---- Cryptograph ----

TEST_F(FactoryTest, RandomKeyEncryptsToTheBlockSizeAndTheServiceOpensIt) {
    ZTMMobileCryptograph cryptograph;
    auto key = cryptograph.randomBytesWithSize(16);
    ASSERT_TRUE(key);
    auto encrypted = cryptograph.encryptData(*key, serviceKey());
    ASSERT_TRUE(encrypted);
    // The output has the size of the RSA block, 256 bytes for a 2048-bit key, however short the
    // 16-byte input is.
    EXPECT_EQ(encrypted->size(), 256u);
    EXPECT_EQ(testing_signon::codec::rsaDecrypt(testing_signon::KeyId::Production, *encrypted), key);
    EXPECT_EQ(countMessages("SIZE TEST: Encrypted random key size is 256"), 1u);
}

TEST_F(FactoryTest, EncryptionRefusesBadParameters) {
    ZTMMobileCryptograph cryptograph;
    // 257 is one byte over the 256-byte block. This, the empty data and the null key are refused
    // by the cryptograph's own check, hence three equal messages.
    platform::Data tooLong(257, 1), empty;
    EXPECT_FALSE(cryptograph.encryptData(tooLong, serviceKey()));
    EXPECT_FALSE(cryptograph.encryptData(empty, serviceKey()));
    EXPECT_FALSE(cryptograph.encryptData(platform::Data(16, 1), nullptr));
    EXPECT_EQ(countMessages("Invalid parameters"), 3u);
    // Within the block but past what the padding leaves room for: the platform refuses.
    EXPECT_FALSE(cryptograph.encryptData(platform::Data(250, 1), serviceKey()));
    // The 250 bytes pass the length check against 256, so the failure carries a platform status
    // and a different message.
    EXPECT_EQ(countMessages("Failed to encrypt random key with public key. Status - -4300"), 1u);
}

TEST_F(FactoryTest, SignatureIsPKCS1OverTheDataAsGiven) {
    const auto &pem = testing_signon::key(testing_signon::KeyId::Production).privateKeyPEM;
    auto privateKey = platform::security::Key::privateKeyFromPEM(pem);
    ASSERT_TRUE(privateKey);
    ZTMMobileCryptograph cryptograph;
    // 245 is the most that fits: PKCS#1 padding takes at least 11 of the 256 bytes.
    platform::Data data(245, 0x5a);
    auto signature = cryptograph.signatureForData(data, privateKey);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 256u);
    // Recovering with the public key gives back the 245 bytes themselves, which shows that no
    // digest is taken first. A caller that wants a hash signed has to pass the hash.
    EXPECT_EQ(platform::security::rsaRecoverPKCS1(*serviceKey(), *signature).value(), data);

    // The two limits differ: 246 bytes pass the cryptograph's check and fail in the platform with
    // a status, while 257 are refused before the platform is asked.
    EXPECT_FALSE(cryptograph.signatureForData(platform::Data(246, 1), privateKey));
    EXPECT_EQ(countMessages("Failed to generate sign. Status - -4300"), 1u);
    EXPECT_FALSE(cryptograph.signatureForData(platform::Data(257, 1), privateKey));
    EXPECT_EQ(countMessages("Invalid parameters"), 1u);
}

} // namespace
