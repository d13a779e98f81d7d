// The sign-on library's token tests: on top of ZTMTest (device root, log capture), virtual time, a
// registered factory and fixed device facts (interfaces, identifier, model, version, locale).
#pragma once

#include "fixture.h"

#include <ZTMInitialToken.h>
#include <ZTMSystemInfo.h>
#include <ZTMZenthraPrivate.h>

#include <Panelry/device.h>
#include <Telwick/carrier.h>
#include <Tessivo/device_property.h>

#include <foundation/clock.h>
#include <foundation/plist.h>
#include <foundation/process.h>
#include <net/interfaces.h>
#include <security/certificate.h>
#include <testing/signon/codec.h>
#include <testing/signon/standin.h>
#include <testing/virtual_clock.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// A factory whose cryptograph can be swapped (a failing random draw, say).
class ZTMTestFactory : public ZTMZenthraPrivate {
public:
    std::shared_ptr<ZTMCryptographProtocol> cryptograph() override {
        // The override is looked up on each call, so a test can set it at any time, and setting it
        // back to null restores the real cryptograph.
        return cryptographOverride ? cryptographOverride : ZTMZenthraPrivate::cryptograph();
    }
    // Reads the flag on each call, so a test may switch formats after the factory has been made.
    bool shouldUseOldEncryptionFormat() const override { return oldFormat; }

    std::shared_ptr<ZTMCryptographProtocol> cryptographOverride;
    bool oldFormat = false;
};

// Random draws fail; everything else as the real cryptograph.
class ZTMFailingRandomCryptograph : public ZTMMobileCryptograph {
public:
    // An empty result is how a failed draw is reported; the requested size plays no part.
    std::optional<platform::Data> randomBytesWithSize(size_t) override { return std::nullopt; }
};

class ZTMTokenTest : public ZTMTest {
protected:
    static constexpr const char *kDeviceID = "device-0001";
    static constexpr const char *kUser = "demo";
    static constexpr const char *kRealm = "PRODUCTION";
    static constexpr const char *kPassword = "demo-password";

    void SetUp() override {
        ZTMTest::SetUp();
        // Virtual time starts before the factory or a token is made, so the dates they take come
        // from this clock.
        clock_ = std::make_unique<testing_support::VirtualClockScope>();
        // Both variables overwrite what the host has set, so results don't depend on the machine's
        // language or time zone.
        setenv("DEVICE_LOCALE", "de_CH", 1);
        setenv("TZ", "Europe/Zurich", 1);
        // An identifier kept from an earlier test would hide the one written next, so it is
        // dropped first.
        ZTMSystemInfo::resetUniqueDeviceIdentifierForTesting();
        setDeviceProperties("<key>UniqueDeviceID</key><string>" + std::string(kDeviceID) + "</string>");
        // The same interface appears twice, once with its IPv4 address and once with its hardware
        // address, each entry leaving the other's field empty.
        platform::net::network_testing::setInterfaces(std::vector<platform::net::NetworkInterfaceEntry>{
            {"en0", platform::net::NetworkInterfaceEntry::Family::IPv4, "192.168.1.20", {}},
            {"en0",
             platform::net::NetworkInterfaceEntry::Family::Link,
             "",
             {0x00, 0x1b, 0x63, 0xAA, 0x0f, 0xfe}},
        });
        factory_ = std::make_shared<ZTMTestFactory>();
    }
    void TearDown() override {
        // The factory goes while time is still virtual and the device facts still stand. The clock
        // is given back last, just before the base fixture ends.
        factory_.reset();
        platform::net::network_testing::useHostInterfaces();
        Panelry::Device::current().reset();
        ZTMSystemInfo::resetUniqueDeviceIdentifierForTesting();
        unsetenv("DEVICE_LOCALE");
        unsetenv("TZ");
        clock_.reset();
        ZTMTest::TearDown();
    }

    // Takes ready-made XML, one key element and its value after another. Each call writes the
    // whole dictionary, so entries from an earlier call must be passed again if they are still
    // needed.
    void setDeviceProperties(const std::string &entries) {
        root().writeFile(Tessivo::kDevicePropertiesPath,
                         "<plist version=\"1.0\"><dict>" + entries + "</dict></plist>");
    }
    // The name is put into the XML unescaped, so it must not contain characters such as & or <.
    void setCarrier(const std::string &name) {
        root().writeFile(Telwick::kCarrierPath,
                         "<plist version=\"1.0\"><dict><key>CarrierName</key><string>" + name +
                             "</string></dict></plist>");
    }

    // Passing nullopt leaves out the user or the realm, for tests of incomplete requests; the
    // defaults name the demo account.
    static ZTMInitialToken::RequestRef request(std::optional<std::string> user = kUser,
                                               std::optional<std::string> realm = kRealm) {
        auto r = ZTMRequest::authenticationRequest();
        r->setUserName(std::move(user));
        r->setRealm(std::move(realm));
        r->setAppID(testing_signon::demoApplication().appID);
        r->setAppIDKey(testing_signon::demoApplication().appIDKey);
        return r;
    }

    // The public key of one of the stand-in's service keys.
    static platform::security::KeyRef
    serviceKey(testing_signon::KeyId id = testing_signon::KeyId::Production) {
        // The certificate is kept in a string, so its characters are viewed as bytes for parsing.
        // A certificate that can't be read gives a null key, which callers have to check.
        const auto &der = testing_signon::key(id).certificateDER;
        auto certificate = platform::security::Certificate::fromDER(
            platform::security::Bytes(reinterpret_cast<const uint8_t *>(der.data()), der.size()));
        return certificate ? certificate->publicKey() : nullptr;
    }

    // A value of a dictionary, or null when missing.
    static platform::Value entry(const platform::Value::Dictionary &d, const char *key) {
        // Uses find because the dictionary is const and a missing key must not be added. A missing
        // entry and one holding null look the same to the caller.
        auto found = d.find(key);
        return found == d.end() ? platform::Value() : found->second;
    }

    std::shared_ptr<ZTMTestFactory> factory_;

private:
    std::unique_ptr<testing_support::VirtualClockScope> clock_;
};
