// The keychain's journal of added items: sealed, folded into the store as it grows, and safe against
// a crash during an append, damage, and records left from a store since rewritten.
#include <security/keychain.h>

#include "security_test_support.h"

#include <filesystem>

namespace {

using namespace platform::security;
using namespace platform::security::keychain;
using platform::Value;
using security_tests::bytes;
using security_tests::readFile;

constexpr const char *kSecret = "JOURNAL-SECRET-51c2";

Value item(const std::string &account, size_t padding = 0) {
    return Value::dictionary({{kClass, kClassGenericPassword},
                              {kAttrService, "journal.example.test"},
                              {kAttrAccount, account},
                              {kValueData, Value(bytes(kSecret + std::string(padding, 'x')))}});
}

Value everyItem() {
    return Value::dictionary({{kClass, kClassGenericPassword},
                              {kAttrService, "journal.example.test"},
                              {kReturnAttributes, true},
                              {kMatchLimit, kMatchLimitAll}});
}

class KeychainJournalTest : public security_tests::DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        forgetCache();
    }
    // As a process that has not opened the keychain yet.
    static void forgetCache() {
        testkit::reset();
        testkit::setAccessGroups(std::vector<std::string>{"com.corvane.app"});
    }
    std::filesystem::path file(const char *name) const { return hostPath("/var/db/security/") / name; }
    size_t count() {
        Value result;
        return copyMatching(everyItem(), &result) == kStatusSuccess ? result.size() : 0;
    }
    void addAll(int from, int to, size_t padding = 0) {
        for (int i = from; i < to; ++i)
            ASSERT_EQ(addItem(item("a" + std::to_string(i), padding)), kStatusSuccess) << i;
    }
    std::vector<std::string> movedAside(const std::string &prefix) const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(file("")))
            if (entry.path().filename().string().starts_with(prefix))
                names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(KeychainJournalTest, AddsGoToTheSealedJournalAndEveryReaderSeesThem) {
    addAll(0, 5);
    const std::string journal = readFile(file("keychain.journal"));
    ASSERT_FALSE(journal.empty()) << "adds after the first are journalled";
    for (const char *text : {kSecret, "journal.example.test", "a3", "com.corvane.app"})
        EXPECT_EQ(journal.find(text), std::string::npos) << text;
    EXPECT_EQ(count(), 5u);
    forgetCache();
    EXPECT_EQ(count(), 5u);
    EXPECT_EQ(addItem(item("a2")), kStatusDuplicateItem) << "journalled items count for duplicates";
    ASSERT_EQ(deleteItems(Value::dictionary({{kClass, kClassGenericPassword}, {kAttrAccount, "a1"}})),
              kStatusSuccess);
    EXPECT_FALSE(std::filesystem::exists(file("keychain.journal"))) << "a rewrite folds the journal in";
    forgetCache();
    EXPECT_EQ(count(), 4u);
}

TEST_F(KeychainJournalTest, AGrowingJournalIsFoldedIntoTheStore) {
    addAll(0, 40, 4096);
    EXPECT_GT(std::filesystem::file_size(file("keychain.db")), 64u * 1024) << "folded at least once";
    EXPECT_LE(std::filesystem::file_size(file("keychain.journal")),
              std::max<uintmax_t>(64u * 1024, std::filesystem::file_size(file("keychain.db"))) + 8192);
    forgetCache();
    EXPECT_EQ(count(), 40u);
}

TEST_F(KeychainJournalTest, ARecordCutShortIsDroppedAndTheNextAddContinues) {
    addAll(0, 4);
    std::string journal = readFile(file("keychain.journal"));
    journal.resize(journal.size() - 5);
    security_tests::writeFile(file("keychain.journal"), journal);
    EXPECT_EQ(count(), 3u) << "the item whose append was cut short was never added";
    addAll(3, 6);
    forgetCache();
    EXPECT_EQ(count(), 6u);
    EXPECT_TRUE(movedAside("keychain.journal.corrupt-").empty());
}

TEST_F(KeychainJournalTest, ADamagedJournalIsMovedAsideAndTheStoreKept) {
    addAll(0, 4);
    std::string journal = readFile(file("keychain.journal"));
    journal[journal.size() / 2] ^= 0x01; // in place, within the same clock tick as the last add
    security_tests::writeFile(file("keychain.journal"), journal);
    EXPECT_EQ(count(), 1u) << "the store's own item";
    const auto aside = movedAside("keychain.journal.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(file(aside[0].c_str())), journal);
    addAll(10, 12);
    forgetCache();
    EXPECT_EQ(count(), 3u);
}

TEST_F(KeychainJournalTest, AStoreFailingAuthenticationTakesItsJournalAside) {
    addAll(0, 3);
    const std::string journal = readFile(file("keychain.journal"));
    std::string store = readFile(file("keychain.db"));
    store[store.size() / 2] ^= 0x01;
    security_tests::writeFile(file("keychain.db"), store);
    EXPECT_EQ(count(), 0u);
    ASSERT_EQ(movedAside("keychain.db.corrupt-").size(), 1u);
    const auto aside = movedAside("keychain.journal.corrupt-");
    ASSERT_EQ(aside.size(), 1u) << "kept, not deleted";
    EXPECT_EQ(readFile(file(aside[0].c_str())), journal);
    addAll(5, 7);
    forgetCache();
    EXPECT_EQ(count(), 2u);
}

TEST_F(KeychainJournalTest, AJournalLeftFromARewrittenStoreIsNotReplayed) {
    addAll(0, 3);
    const std::string journal = readFile(file("keychain.journal"));
    // As if a rewrite (this key roll) stopped before it removed the journal it had folded in.
    ASSERT_TRUE(_SecKeychainRollKeys(false, nullptr));
    security_tests::writeFile(file("keychain.journal"), journal);
    ::chmod(file("keychain.journal").c_str(), 0600);
    EXPECT_EQ(count(), 3u);
    addAll(3, 5);
    forgetCache();
    EXPECT_EQ(count(), 5u);
    EXPECT_TRUE(movedAside("keychain.journal.corrupt-").empty());
}

} // namespace
