// ZTMKeychainItemInfo and ZTMKeychainManager: the store's access-group fallbacks, search shapes,
// removal, and the application's access group from "Entitlements.plist".
#include "fixture.h"

#include <testing/seams.h>

#include <ZTMKeychainManager.h>

#include <foundation/bundle.h>
#include <foundation/plist.h>
#include <foundation/text.h>
#include <security/keychain.h>

#include <filesystem>
#include <fstream>

namespace keychain = platform::security::keychain;
namespace testkit = platform::security::testkit;
using platform::Value;

namespace {

// Gives each test an application bundle directory below the fixture's root and a test keychain
// with two access groups. Tests steer the manager through Entitlements.plist and injected
// statuses, then judge it by its return value, the changed item and the log.
class KeychainManagerTest : public ZTMTest {
protected:
    void SetUp() override {
        ZTMTest::SetUp();
        bundleDir_ = root().path() + "/AppBundle";
        std::filesystem::create_directories(bundleDir_);
        // "app.group" is also the group the tests write into the entitlements, so a store that
        // names it can succeed.
        testkit::setAccessGroups(std::vector<std::string>{"default.group", "app.group"});
    }
    void writeEntitlementsText(std::string_view contents) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a manager reads it.
        std::ofstream(bundleDir_ + "/Entitlements.plist") << contents;
    }
    void writeEntitlements(const Value &value) { writeEntitlementsText(*platform::plist::writeXML(value)); }
    // Makes a new manager for each call, so nothing held in a manager object carries over from one
    // operation to the next.
    ZTMKeychainManager manager() { return ZTMKeychainManager(platform::Bundle::atPath(bundleDir_)); }

    // Class and service are the same for each item, so only the account tells items apart. Callers
    // keep the result in a variable where the manager writes back into it, as storing and
    // searching do.
    static ZTMKeychainItemInfo password(std::string account) {
        ZTMKeychainItemInfo item;
        item.setClassCode(keychain::kClassGenericPassword);
        item.setService("svc");
        item.setAccount(account);
        return item;
    }
    // Rebuilds the order of the adds from the log: one entry per attempt, holding the text after
    // the prefix. An attempt that names no group shows up as "(null)".
    std::vector<std::string> attempts() const {
        std::vector<std::string> out;
        for (const auto &m : messages())
            if (m.rfind("Trying to store item to access group = ", 0) == 0)
                out.push_back(m.substr(std::string("Trying to store item to access group = ").size()));
        return out;
    }

    std::string bundleDir_;
};

TEST_F(KeychainManagerTest, ItemInfoDefaultsAndViews) {
    ZTMKeychainItemInfo item;
    EXPECT_EQ(item.returnLimit(), 1u);
    EXPECT_FALSE(item.returnData());
    EXPECT_FALSE(item.isInvisible());
    item.setReturnLimit(ZTMKeychainItemInfo::kReturnLimitAll);
    EXPECT_EQ(item.returnLimit(), ZTMKeychainItemInfo::kReturnLimitAll);
    item.setReturnLimit(1000);
    EXPECT_EQ(item.returnLimit(), 1000u);
    // Setters differ on a missing value: the label keeps its old text while the access group is
    // cleared, so a label cannot be reset this way.
    item.setLabel("L");
    item.setLabel(std::nullopt); // ignored
    EXPECT_EQ(item.label(), "L");
    item.setAccessGroup("g");
    item.setAccessGroup(std::nullopt); // removes
    EXPECT_EQ(item.accessGroup(), std::nullopt);
    // One letter and a two-byte character, three bytes in all. String and data are two views of
    // the same attribute.
    item.setGenericString("g\xc3\xa9");
    EXPECT_EQ(item.generic(), platform::utf8Data("g\xc3\xa9"));
    EXPECT_EQ(item.genericString(), "g\xc3\xa9");
    EXPECT_EQ(ZTMKeychainItemInfo::keychainItemInfoWithAttributes(nullptr), std::nullopt);
}

TEST_F(KeychainManagerTest, SharedStoreMakesThreeAddsWithAnAppGroup) {
    writeEntitlements(Value::dictionary({{"keychain-access-groups", Value::array({Value("app.group")})}}));
    // Refuses the first two adds and lets the third through, so the whole chain runs: no group
    // named, the application's group, then explicitly without a group.
    testkit::injectKeychainStatus(testkit::KeychainOperation::Add, platform::security::kStatusNoAccess, 2);
    auto item = password("a");
    EXPECT_EQ(manager().storeItemWithInfo(item, true), 0);
    EXPECT_THAT(attempts(), testing::ElementsAre("(null)", "app.group", "(null) (without access group)"));
    // The group from the second attempt must not stay behind in the caller's item once the last
    // fallback has stored it elsewhere.
    EXPECT_EQ(item.accessGroup(), std::nullopt);
}

TEST_F(KeychainManagerTest, SharedStoreLandsInTheAppGroup) {
    writeEntitlements(Value::dictionary({{"keychain-access-groups", Value::array({Value("app.group")})}}));
    // With a single refusal the second add succeeds, and the caller's item then names the group it
    // was stored in.
    testkit::injectKeychainStatus(testkit::KeychainOperation::Add, platform::security::kStatusNoAccess, 1);
    auto item = password("a");
    EXPECT_EQ(manager().storeItemWithInfo(item, true), 0);
    EXPECT_EQ(item.accessGroup(), "app.group");
    EXPECT_EQ(countMessages("Successfully stored info to access group app.group"), 1u);
}

TEST_F(KeychainManagerTest, EntitlementsWithoutAGroupMeanTwoAddsAtMost) {
    // No contents means that no Entitlements.plist is written at all, which is not the same as an
    // empty or broken one.
    struct Case {
        const char *name;
        std::optional<std::string> contents;
        const char *expectedMessage;
    };
    // Four ways to end up without an application group. Each is logged with its own text, and each
    // also logs the general message once; for the empty array the two are the same line.
    const Case cases[] = {
        {"missing", std::nullopt, "Failed to resolve path to Entitlements.plist"},
        {"keyless", *platform::plist::writeXML(Value::dictionary({{"other", Value(1)}})),
         "Entitlements.plist does not contain keychain-access-groups entry"},
        {"empty array",
         *platform::plist::writeXML(Value::dictionary({{"keychain-access-groups", Value::array()}})),
         "Failed to resolve access application group. SSO between applications not available."},
        {"unparsable", std::string("<plist><dict><key>"),
         "Failed to parse Entitlements.plist file with the following error: "},
    };
    for (const auto &c : cases) {
        // Clears away the file of the previous case. Removing a file that is not there is no
        // error, which covers the first round.
        std::filesystem::remove(bundleDir_ + "/Entitlements.plist");
        if (c.contents)
            writeEntitlementsText(*c.contents);
        capture().clear();
        // Exactly two refusals: a third add would succeed and change the returned status, so an
        // extra attempt cannot go unnoticed.
        testkit::injectKeychainStatus(testkit::KeychainOperation::Add, platform::security::kStatusNoAccess,
                                      2);
        auto item = password(c.name);
        EXPECT_EQ(manager().storeItemWithInfo(item, true), platform::security::kStatusNoAccess) << c.name;
        EXPECT_EQ(attempts().size(), 2u) << c.name;
        EXPECT_EQ(countMessages(c.expectedMessage), 1u) << c.name;
        EXPECT_EQ(countMessages("Failed to resolve access application group."), 1u) << c.name;
        // The log shows the status as a number; -25243 is the injected kStatusNoAccess.
        EXPECT_EQ(countMessages("Failed to add info to keychain on 2nd attempt with -25243 error"), 1u)
            << c.name;
        // Removes injected statuses so none reaches the next case. The access groups from SetUp
        // have to be set again afterwards.
        testing_support::seams::resetAll();
        testkit::setAccessGroups(std::vector<std::string>{"default.group", "app.group"});
    }
}

TEST_F(KeychainManagerTest, UnsharedStoreIsNotRetried) {
    // Only one refusal is injected, so a retry would return 0 instead of this status.
    testkit::injectKeychainStatus(testkit::KeychainOperation::Add, platform::security::kStatusNoAccess, 1);
    auto item = password("a");
    EXPECT_EQ(manager().storeItemWithInfo(item, false), platform::security::kStatusNoAccess);
    EXPECT_EQ(attempts().size(), 1u);
    EXPECT_EQ(countMessages("Failed to add info to keychain with -25243 error with universal access group"),
              1u);
}

TEST_F(KeychainManagerTest, SearchShapes) {
    auto first = password("a");
    auto second = password("b");
    ASSERT_EQ(manager().storeItemWithInfo(first, false), 0);
    ASSERT_EQ(manager().storeItemWithInfo(second, false), 0);

    // The return limit is 1 by default, and the result then holds a single item, not a list.
    auto one = password("a");
    auto found = manager().searchItemWithInfo(one);
    ASSERT_TRUE(found);
    ASSERT_TRUE(std::holds_alternative<ZTMKeychainItemInfo>(*found));
    EXPECT_EQ(std::get<ZTMKeychainItemInfo>(*found).account(), "a");
    EXPECT_TRUE(one.returnAttributes()); // the caller's item is changed

    auto arrayOfOne = password("a");
    // The limit decides the shape, not the number of matches: with kReturnLimitAll one match still
    // comes back as a list of one.
    arrayOfOne.setReturnLimit(ZTMKeychainItemInfo::kReturnLimitAll);
    found = manager().searchItemWithInfo(arrayOfOne);
    ASSERT_TRUE(found);
    ASSERT_TRUE(std::holds_alternative<std::vector<ZTMKeychainItemInfo>>(*found));
    EXPECT_EQ(std::get<std::vector<ZTMKeychainItemInfo>>(*found).size(), 1u);

    auto missing = password("zzz");
    EXPECT_EQ(manager().searchItemWithInfo(missing), std::nullopt);
    EXPECT_EQ(countMessages("Item not found in the keychain"), 1u);

    // A success status alone does not count as a find: without a result, or with one of an
    // unexpected type, the search gives nullopt and logs its own message for each.
    testkit::injectSuccessWithNoResult(testkit::KeychainOperation::CopyMatching);
    EXPECT_EQ(manager().searchItemWithInfo(one), std::nullopt);
    EXPECT_EQ(countMessages("Item is not found but API returned errSecSuccess"), 1u);
    testkit::injectResultOfAnotherType(testkit::KeychainOperation::CopyMatching);
    EXPECT_EQ(manager().searchItemWithInfo(one), std::nullopt);
    EXPECT_EQ(countMessages("Error while trying to fetch Keychain information"), 1u);
    testkit::injectKeychainStatus(testkit::KeychainOperation::CopyMatching,
                                  platform::security::kStatusNotAvailable);
    EXPECT_EQ(manager().searchItemWithInfo(one), std::nullopt);
    // The log is not cleared in this test, so the 2 counts the whole test and not just the last
    // search.
    EXPECT_EQ(countMessages("Search in keychain failed with error: "), 2u);
}

TEST_F(KeychainManagerTest, Remove) {
    auto item = password("a");
    // Removing an item that does not exist counts as success.
    EXPECT_TRUE(manager().removeItemWithInfo(item)); // nothing there
    ASSERT_EQ(manager().storeItemWithInfo(item, false), 0);
    capture().clear();
    EXPECT_TRUE(manager().removeItemWithInfo(password("a")));
    // Both lines come from the one removal: one item is found, and none is left.
    EXPECT_EQ(countMessages("FOUND 1 ITEMS"), 1u);
    EXPECT_EQ(countMessages("NO ITEMS FOUND"), 1u);
    auto again = password("a");
    EXPECT_EQ(manager().searchItemWithInfo(again), std::nullopt);

    // Any status injected here stands for a real failure, unlike a missing item, and makes the
    // removal return false. The log shows it as -25291.
    testkit::injectKeychainStatus(testkit::KeychainOperation::Delete,
                                  platform::security::kStatusNotAvailable);
    EXPECT_FALSE(manager().removeItemWithInfo(password("a")));
    EXPECT_EQ(countMessages("Error -25291 did occur while deliting token"), 1u);
}

} // namespace
