// Entitlement checks: only a boolean true counts, a zero token makes no task.
#include <Brindlecap/entitlements.h>

#include <foundation/plist.h>
#include <security/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

// The tests write this key into the entitlements and also pass it to the checks, so both sides
// must use the same constant.
constexpr const char *kName = "com.corvane.private.driftvault.sharing-interface";

class EntitlementsTest : public ::testing::Test {
protected:
    // Writes a property list with a single top-level key, the path of the running test binary. A
    // lookup for this process's own token therefore ends at the given value, and calling it again
    // swaps the entitlements in the middle of a test.
    void entitle(platform::Value entitlements) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        env_.root().writeFile(
            "/etc/xpc/entitlements.plist",
            *platform::plist::writeXML(platform::Value::dictionary({{self, entitlements}})));
    }
    testing_support::DeviceEnvironment env_;
};

} // namespace

TEST_F(EntitlementsTest, OnlyABooleanTrueEntitles) {
    const auto token = platform::security::auditTokenForProcess(::getpid());
    struct Case {
        platform::Value entitlements;
        bool expected;
    };
    // The string "YES" and the number 1 would pass a check for truthiness, and the array holds a
    // true one level too deep. The empty dictionary covers the absent key.
    const std::vector<Case> cases{
        {platform::Value::dictionary({{kName, true}}), true},
        {platform::Value::dictionary({{kName, false}}), false},
        {platform::Value::dictionary({{kName, "YES"}}), false},
        {platform::Value::dictionary({{kName, 1}}), false},
        {platform::Value::dictionary({{kName, platform::Value::array({true})}}), false},
        {platform::Value::dictionary(), false},
    };
    for (const auto &c : cases) {
        entitle(c.entitlements);
        EXPECT_EQ(Brindlecap::UIAuditTokenTaskHasEntitlement(token, kName), c.expected)
            << c.entitlements.description();
        // The check without a token must give the same answer as the one with this process's
        // token.
        EXPECT_EQ(Brindlecap::UISelfTaskHasEntitlement(kName), c.expected) << c.entitlements.description();
    }
}

TEST_F(EntitlementsTest, AZeroTokenMakesNoTaskAndIsLogged) {
    // The entitlement is granted here, so a refusal can come only from the zero token.
    entitle(platform::Value::dictionary({{kName, true}}));
    EXPECT_FALSE(Brindlecap::UIAuditTokenTaskHasEntitlement(platform::security::AuditToken{}, kName));
    EXPECT_TRUE(
        env_.log().contains(std::string("Unable to create security task for checking entitlement ") + kName));
}

TEST_F(EntitlementsTest, ACopyErrorIsLoggedAndEntitlesNothing) {
    entitle(platform::Value::dictionary({{kName, true}}));
    // The file still grants the entitlement, so the refusal below is due to the injected error
    // alone.
    platform::security::testkit::failEntitlementCopies(
        platform::Error::make("SecurityErrorDomain", 5, "no entitlements"));
    EXPECT_FALSE(Brindlecap::UIAuditTokenTaskHasEntitlement(
        platform::security::auditTokenForProcess(::getpid()), kName));
    EXPECT_TRUE(env_.log().contains("Unable to get entitlements for client task. Error: "));
}
