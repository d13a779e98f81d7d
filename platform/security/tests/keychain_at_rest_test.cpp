// The keychain at rest: what the files hold and allow, refusal of unsafe key files, a damaged store
// moved aside, items shared by processes, and logs that never hold item data.
#include <security/keychain.h>

#include "security_test_support.h"

#include <foundation/log.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace platform::security;
using namespace platform::security::keychain;
using platform::Value;
using security_tests::bytes;
using security_tests::readFile;

constexpr const char *kSecretToken = "SECRET-TOKEN-7f3a";

Value tokenItem(const std::string &account) {
    return Value::dictionary({{kClass, kClassGenericPassword},
                              {kAttrService, "portal.example.test"},
                              {kAttrAccount, account},
                              {kValueData, Value(bytes(kSecretToken))}});
}

Value allTokens() {
    return Value::dictionary({{kClass, kClassGenericPassword},
                              {kAttrService, "portal.example.test"},
                              {kReturnData, true},
                              {kMatchLimit, kMatchLimitAll}});
}

class KeychainAtRestTest : public security_tests::DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        testkit::setAccessGroups(std::vector<std::string>{"com.corvane.app"});
    }
    std::filesystem::path file(const char *name) const { return hostPath("/var/db/security/") / name; }
    size_t tokenCount() {
        Value result;
        SecurityStatus status = copyMatching(allTokens(), &result);
        return status == kStatusSuccess ? result.size() : 0;
    }
};

TEST_F(KeychainAtRestTest, FilesHoldNoItemTextAndTheKeyIsPrivate) {
    ASSERT_EQ(addItem(tokenItem("participant-12345")), kStatusSuccess);
    const std::string store = readFile(file("keychain.db"));
    ASSERT_FALSE(store.empty());
    for (const char *text : {kSecretToken, "portal.example.test", "participant-12345", "com.corvane.app"})
        EXPECT_EQ(store.find(text), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::lstat(file("keychain.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 32);
}

TEST_F(KeychainAtRestTest, UnsafeKeyFileMakesEveryCallUnavailable) {
    ASSERT_EQ(addItem(tokenItem("1")), kStatusSuccess);
    const std::string storeBefore = readFile(file("keychain.db"));
    const std::string key = readFile(file("keychain.key"));

    struct Case {
        const char *name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"mode 0644", [&] { ::chmod(file("keychain.key").c_str(), 0644); }},
        {"symbolic link",
         [&] {
             security_tests::writeFile(hostPath("/elsewhere/key"), key);
             ::chmod(hostPath("/elsewhere/key").c_str(), 0600);
             std::filesystem::remove(file("keychain.key"));
             std::filesystem::create_symlink(hostPath("/elsewhere/key"), file("keychain.key"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        Value result;
        EXPECT_EQ(copyMatching(allTokens(), &result), kStatusNotAvailable);
        EXPECT_EQ(addItem(tokenItem("2")), kStatusNotAvailable);
        EXPECT_EQ(deleteItems(allTokens()), kStatusNotAvailable);
        EXPECT_EQ(readFile(file("keychain.db")), storeBefore) << "the store is untouched";
        // Never repaired: a call later still refuses.
        EXPECT_EQ(copyMatching(allTokens(), &result), kStatusNotAvailable);
        // Put the key back as it was for the next case.
        std::filesystem::remove(file("keychain.key"));
        security_tests::writeFile(file("keychain.key"), key);
        ::chmod(file("keychain.key").c_str(), 0600);
        EXPECT_EQ(tokenCount(), 1u);
    }
}

TEST_F(KeychainAtRestTest, FlippedByteMovesTheStoreAside) {
    ASSERT_EQ(addItem(tokenItem("1")), kStatusSuccess);
    std::string store = readFile(file("keychain.db"));
    store[store.size() / 2] ^= 0x01;
    security_tests::writeFile(file("keychain.db"), store);

    EXPECT_EQ(tokenCount(), 0u);
    std::vector<std::string> aside;
    for (const auto &entry : std::filesystem::directory_iterator(file("")))
        if (entry.path().filename().string().starts_with("keychain.db.corrupt-"))
            aside.push_back(entry.path().filename().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(file(aside[0].c_str())), store) << "kept as it was";
    // A fresh store starts.
    EXPECT_EQ(addItem(tokenItem("2")), kStatusSuccess);
    EXPECT_EQ(tokenCount(), 1u);
}

TEST_F(KeychainAtRestTest, RollCutShortIsFinishedByTheNextCall) {
    ASSERT_EQ(addItem(tokenItem("1")), kStatusSuccess);
    const std::string oldKey = readFile(file("keychain.key"));
    ASSERT_TRUE(_SecKeychainRollKeys(false, nullptr));
    const std::string newKey = readFile(file("keychain.key"));
    // As if the roll stopped after re-sealing the store, before moving the new key into place.
    std::filesystem::remove(file("keychain.key"));
    security_tests::writeFile(file("keychain.key"), oldKey);
    security_tests::writeFile(file("keychain.key.new"), newKey);
    ::chmod(file("keychain.key").c_str(), 0600);
    ::chmod(file("keychain.key.new").c_str(), 0600);

    EXPECT_EQ(tokenCount(), 1u);
    EXPECT_EQ(readFile(file("keychain.key")), newKey);
    EXPECT_FALSE(std::filesystem::exists(file("keychain.key.new")));
}

TEST_F(KeychainAtRestTest, ProcessesSharingTheRootLoseNoItem) {
    ASSERT_EQ(addItem(tokenItem("parent")), kStatusSuccess);
    constexpr int kChildren = 3;
    constexpr int kItemsEach = 10;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kItemsEach; ++i)
                failures += addItem(tokenItem("child-" + std::to_string(c) + "-" + std::to_string(i))) !=
                            kStatusSuccess;
            ::_exit(failures);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(tokenCount(), 1u + kChildren * kItemsEach);
}

TEST_F(KeychainAtRestTest, LogsHoldNoItemData) {
    std::string logged;
    auto sink =
        platform::log::addSink([&](const platform::log::Record &record) { logged += record.text + "\n"; });
    ASSERT_EQ(addItem(tokenItem("participant-12345")), kStatusSuccess);
    std::string store = readFile(file("keychain.db"));
    store.back() ^= 0x01;
    security_tests::writeFile(file("keychain.db"), store);
    EXPECT_EQ(tokenCount(), 0u);
    ::chmod(file("keychain.key").c_str(), 0640);
    EXPECT_EQ(addItem(tokenItem("participant-12345")), kStatusNotAvailable);
    sink.remove();
    EXPECT_NE(logged.find("moved aside"), std::string::npos);
    EXPECT_NE(logged.find("open to group or others"), std::string::npos);
    for (const char *text : {kSecretToken, "participant-12345", "portal.example.test"})
        EXPECT_EQ(logged.find(text), std::string::npos) << text;
}

} // namespace
