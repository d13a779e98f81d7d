// Keychain operations and their statuses: results by limit and return options, primary keys, access
// groups, accessibility and lock state, parameters, certificate items, injected outcomes, key roll.
#include <security/keychain.h>

#include <security/certificate.h>

#include "security_test_support.h"

#include <foundation/plist.h>

namespace {

using namespace platform::security;
using namespace platform::security::keychain;
using platform::Value;
using security_tests::bytes;

Value password(std::string service, std::string account, std::string data = "token") {
    return Value::dictionary({{kClass, kClassGenericPassword},
                              {kAttrService, std::move(service)},
                              {kAttrAccount, std::move(account)},
                              {kValueData, Value(bytes(data))}});
}

Value query(std::string service, std::initializer_list<std::pair<const std::string, Value>> more = {}) {
    Value q = Value::dictionary({{kClass, kClassGenericPassword}, {kAttrService, std::move(service)}});
    for (const auto &[k, v] : more)
        q.set(k, v);
    return q;
}

class KeychainTest : public security_tests::DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        testkit::setAccessGroups(std::vector<std::string>{"com.corvane.app", "com.corvane.shared"});
    }
};

TEST_F(KeychainTest, ResultShapesByLimitAndReturnOptions) {
    ASSERT_EQ(addItem(password("host", "1", "one")), kStatusSuccess);
    Value result;
    // Data only: the data itself.
    ASSERT_EQ(copyMatching(query("host", {{kReturnData, true}}), &result), kStatusSuccess);
    EXPECT_EQ(result, Value(bytes("one")));
    // Attributes, limit one: a dictionary with the defaults applied.
    ASSERT_EQ(copyMatching(query("host", {{kReturnAttributes, true}}), &result), kStatusSuccess);
    ASSERT_TRUE(result.isDictionary());
    EXPECT_EQ(result[kAttrAccount], Value("1"));
    EXPECT_EQ(result[kAttrAccessGroup], Value("com.corvane.app"));
    EXPECT_EQ(result[kAttrAccessible], Value(kAccessibleWhenUnlocked));
    EXPECT_TRUE(result[kAttrCreationDate].isDate());
    EXPECT_FALSE(result.contains(kValueData));
    // Limit all: an array, also of one item.
    ASSERT_EQ(
        copyMatching(query("host", {{kReturnAttributes, true}, {kMatchLimit, kMatchLimitAll}}), &result),
        kStatusSuccess);
    ASSERT_TRUE(result.isArray());
    EXPECT_EQ(result.size(), 1u);
    // Data and attributes: one dictionary holding both.
    ASSERT_EQ(copyMatching(query("host", {{kReturnAttributes, true}, {kReturnData, true}}), &result),
              kStatusSuccess);
    EXPECT_EQ(result[kValueData], Value(bytes("one")));
    // Nothing asked: success without a result.
    result = Value("stale");
    ASSERT_EQ(copyMatching(query("host"), &result), kStatusSuccess);
    EXPECT_TRUE(result.isNull());

    ASSERT_EQ(addItem(password("host", "2", "two")), kStatusSuccess);
    ASSERT_EQ(addItem(password("host", "3", "three")), kStatusSuccess);
    ASSERT_EQ(copyMatching(query("host", {{kReturnData, true}, {kMatchLimit, 2}}), &result), kStatusSuccess);
    EXPECT_EQ(result.size(), 2u);
    ASSERT_EQ(copyMatching(query("host", {{kReturnData, true}, {kMatchLimit, kMatchLimitAll}}), &result),
              kStatusSuccess);
    EXPECT_EQ(result.size(), 3u);

    // A persistent reference finds its item again.
    Value ref;
    ASSERT_EQ(copyMatching(query("host", {{kAttrAccount, "2"}, {kReturnPersistentRef, true}}), &ref),
              kStatusSuccess);
    ASSERT_TRUE(ref.isData());
    ASSERT_EQ(
        copyMatching(Value::dictionary(
                         {{kClass, kClassGenericPassword}, {kValuePersistentRef, ref}, {kReturnData, true}}),
                     &result),
        kStatusSuccess);
    EXPECT_EQ(result, Value(bytes("two")));
}

TEST_F(KeychainTest, AddUpdateDeleteStatuses) {
    ASSERT_EQ(addItem(password("host", "1")), kStatusSuccess);
    // Same (group, service, account): a duplicate, whatever the label or data.
    Value relabelled = password("host", "1", "other");
    relabelled.set(kAttrLabel, "another label");
    EXPECT_EQ(addItem(relabelled), kStatusDuplicateItem);
    // Another group is another key.
    Value shared = password("host", "1");
    shared.set(kAttrAccessGroup, "com.corvane.shared");
    EXPECT_EQ(addItem(shared), kStatusSuccess);

    EXPECT_EQ(updateItems(query("host", {{kAttrAccount, "1"}, {kAttrAccessGroup, "com.corvane.app"}}),
                          Value::dictionary({{kValueData, Value(bytes("new"))}})),
              kStatusSuccess);
    Value result;
    ASSERT_EQ(
        copyMatching(query("host", {{kAttrAccessGroup, "com.corvane.app"}, {kReturnData, true}}), &result),
        kStatusSuccess);
    EXPECT_EQ(result, Value(bytes("new")));
    // Moving an item onto another's key is a duplicate.
    EXPECT_EQ(updateItems(query("host", {{kAttrAccessGroup, "com.corvane.app"}}),
                          Value::dictionary({{kAttrAccessGroup, "com.corvane.shared"}})),
              kStatusDuplicateItem);

    EXPECT_EQ(copyMatching(query("elsewhere", {{kReturnData, true}}), &result), kStatusItemNotFound);
    EXPECT_EQ(updateItems(query("elsewhere"), Value::dictionary({{kAttrLabel, "x"}})), kStatusItemNotFound);
    EXPECT_EQ(deleteItems(query("elsewhere")), kStatusItemNotFound);

    // Delete removes every match.
    EXPECT_EQ(deleteItems(query("host")), kStatusSuccess);
    EXPECT_EQ(copyMatching(query("host", {{kReturnData, true}}), &result), kStatusItemNotFound);
}

TEST_F(KeychainTest, AccessGroups) {
    Value foreign = password("host", "1");
    foreign.set(kAttrAccessGroup, "com.other.app");
    EXPECT_EQ(addItem(foreign), kStatusNoAccess);
    ASSERT_EQ(addItem(password("host", "1")), kStatusSuccess);
    Value result;
    EXPECT_EQ(copyMatching(query("host", {{kAttrAccessGroup, "com.other.app"}}), &result), kStatusNoAccess);

    // Another program, with other groups, does not see the item.
    testkit::setAccessGroups(std::vector<std::string>{"com.other.app"});
    EXPECT_EQ(copyMatching(query("host", {{kReturnData, true}}), &result), kStatusItemNotFound);
    EXPECT_EQ(deleteItems(query("host")), kStatusItemNotFound);
}

TEST_F(KeychainTest, DefaultGroupComesFromTheProgramsEntitlements) {
    testkit::setAccessGroups(std::nullopt);
    auto table = platform::plist::writeXML(Value::dictionary(
        {{std::filesystem::read_symlink("/proc/self/exe").string(),
          Value::dictionary({{"keychain-access-groups",
                              Value::array({"com.corvane.motrel.pairings", "com.corvane.b"})}})}}));
    ASSERT_TRUE(table.ok());
    security_tests::writeFile(hostPath("/etc/xpc/entitlements.plist"), *table);
    ASSERT_EQ(addItem(password("motrel-pairing", "car")), kStatusSuccess);
    Value result;
    ASSERT_EQ(copyMatching(query("motrel-pairing", {{kReturnAttributes, true}}), &result), kStatusSuccess);
    EXPECT_EQ(result[kAttrAccessGroup], Value("com.corvane.motrel.pairings"));
    Value second = password("motrel-pairing", "car");
    second.set(kAttrAccessGroup, "com.corvane.b");
    EXPECT_EQ(addItem(second), kStatusSuccess);
}

TEST_F(KeychainTest, AccessibilityFollowsLockState) {
    testkit::setLockState({.unlocked = false, .unlockedSinceBoot = false});
    Value afterFirstUnlock = password("cars", "1");
    afterFirstUnlock.set(kAttrAccessible, kAccessibleAfterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(addItem(afterFirstUnlock), kStatusInteractionNotAllowed);
    EXPECT_EQ(addItem(password("tokens", "1")), kStatusInteractionNotAllowed);

    testkit::setLockState({.unlocked = true, .unlockedSinceBoot = true});
    ASSERT_EQ(addItem(afterFirstUnlock), kStatusSuccess);
    ASSERT_EQ(addItem(password("tokens", "1")), kStatusSuccess);

    // Locked again after the first unlock: "after first unlock" items stay readable, others do not.
    testkit::setLockState({.unlocked = false, .unlockedSinceBoot = true});
    Value result;
    EXPECT_EQ(copyMatching(query("cars", {{kReturnData, true}}), &result), kStatusSuccess);
    EXPECT_EQ(copyMatching(query("tokens", {{kReturnData, true}}), &result), kStatusInteractionNotAllowed);

    // Before any unlock since boot.
    testkit::setLockState({.unlocked = false, .unlockedSinceBoot = false});
    EXPECT_EQ(copyMatching(query("cars", {{kReturnData, true}}), &result), kStatusInteractionNotAllowed);
}

TEST_F(KeychainTest, BadParameters) {
    struct Case {
        const char *name;
        Value attributes;
    };
    const Case cases[] = {
        {"no class", Value::dictionary({{kAttrService, "s"}})},
        {"unknown class", Value::dictionary({{kClass, "key"}})},
        {"unknown key", Value::dictionary({{kClass, kClassGenericPassword}, {"colour", "red"}})},
        {"wrong kind", Value::dictionary({{kClass, kClassGenericPassword}, {kAttrService, 42}})},
        {"unknown accessibility",
         Value::dictionary({{kClass, kClassGenericPassword}, {kAttrAccessible, "never"}})},
        {"password attribute on a certificate",
         Value::dictionary({{kClass, kClassCertificate}, {kAttrService, "s"}})},
        {"certificate without a value", Value::dictionary({{kClass, kClassCertificate}})},
        {"date set by the caller",
         Value::dictionary({{kClass, kClassGenericPassword}, {kAttrCreationDate, platform::Date{}}})},
        {"not a dictionary", Value("query")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addItem(c.attributes), kStatusBadParameter);
    }
    Value result;
    EXPECT_EQ(copyMatching(query("s", {{kMatchLimit, 0}}), &result), kStatusBadParameter);
    EXPECT_EQ(updateItems(query("s"), Value::dictionary({{kClass, kClassGenericPassword}})),
              kStatusBadParameter);
}

TEST_F(KeychainTest, CertificateItems) {
    auto ca = testkit::makeCertificateAuthority(security_tests::subject("Realm Root"));
    auto server = testkit::makeLeaf(ca, security_tests::subject("DS Server", "Corvane"));
    Value item =
        Value::dictionary({{kClass, kClassCertificate}, {kValueRef, Value(server.certificate->der())}});
    ASSERT_EQ(addItem(item), kStatusSuccess);
    EXPECT_EQ(addItem(item), kStatusDuplicateItem) << "issuer and serial make the key";

    Value result;
    ASSERT_EQ(copyMatching(Value::dictionary({{kClass, kClassCertificate},
                                              {kAttrLabel, "DS Server"},
                                              {kReturnRef, true},
                                              {kReturnAttributes, true}}),
                           &result),
              kStatusSuccess);
    ASSERT_TRUE(result[kValueRef].isData());
    auto back = Certificate::fromDER(*result[kValueRef].asData());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *server.certificate);
    EXPECT_EQ(result[kAttrSerialNumber], Value(server.certificate->serialNumber()));
    EXPECT_EQ(result[kAttrIssuer], Value(server.certificate->issuerDER()));
    EXPECT_EQ(deleteItems(Value::dictionary({{kClass, kClassCertificate}, {kAttrLabel, "DS Server"}})),
              kStatusSuccess);
}

TEST_F(KeychainTest, InjectedOutcomes) {
    ASSERT_EQ(addItem(password("host", "1")), kStatusSuccess);
    testkit::KeychainFilter hostOnly;
    hostOnly.service = "host";
    testkit::injectKeychainStatus(testkit::KeychainOperation::Add, kStatusNoAccess, 2, hostOnly);
    EXPECT_EQ(addItem(password("other", "1")), kStatusSuccess) << "the filter does not match";
    EXPECT_EQ(addItem(password("host", "2")), kStatusNoAccess);
    EXPECT_EQ(addItem(password("host", "2")), kStatusNoAccess);
    EXPECT_EQ(addItem(password("host", "2")), kStatusSuccess) << "two calls only";

    Value result;
    testkit::injectSuccessWithNoResult(testkit::KeychainOperation::CopyMatching);
    EXPECT_EQ(copyMatching(query("host", {{kReturnAttributes, true}}), &result), kStatusSuccess);
    EXPECT_TRUE(result.isNull());
    testkit::injectResultOfAnotherType(testkit::KeychainOperation::CopyMatching);
    EXPECT_EQ(copyMatching(query("host", {{kReturnAttributes, true}}), &result), kStatusSuccess);
    EXPECT_FALSE(result.isDictionary() || result.isArray() || result.isNull());
    testkit::injectKeychainStatus(testkit::KeychainOperation::Delete, kStatusNotAvailable);
    EXPECT_EQ(deleteItems(query("host")), kStatusNotAvailable);

    Value all;
    ASSERT_EQ(testkit::listKeychainItems(&all), kStatusSuccess);
    EXPECT_EQ(all.size(), 3u);
    ASSERT_EQ(testkit::clearKeychainItems(), kStatusSuccess);
    ASSERT_EQ(testkit::listKeychainItems(&all), kStatusSuccess);
    EXPECT_EQ(all.size(), 0u);
}

TEST_F(KeychainTest, KeyRoll) {
    ASSERT_EQ(addItem(password("host", "1", "kept")), kStatusSuccess);
    const std::string keyBefore = security_tests::readFile(hostPath("/var/db/security/keychain.key"));
    platform::Error error;
    EXPECT_TRUE(_SecKeychainRollKeys(false, &error));
    EXPECT_NE(security_tests::readFile(hostPath("/var/db/security/keychain.key")), keyBefore);
    Value result;
    ASSERT_EQ(copyMatching(query("host", {{kReturnData, true}}), &result), kStatusSuccess);
    EXPECT_EQ(result, Value(bytes("kept")));

    testkit::scriptKeyRoll(false, platform::Error("test", 7));
    testkit::scriptKeyRoll(true);
    EXPECT_FALSE(_SecKeychainRollKeys(false, &error));
    EXPECT_EQ(error.code(), 7);
    EXPECT_TRUE(_SecKeychainRollKeys(true, &error));
    EXPECT_EQ(testkit::keyRollForceFlags(), (std::vector<bool>{false, false, true}));
}

} // namespace
