// Entitlement queries over the table source and a registered source.
#include <security/entitlements.h>

#include "security_test_support.h"

#include <foundation/plist.h>

#include <unistd.h>

namespace {

using namespace platform::security;
using platform::Value;

class EntitlementsTest : public security_tests::DeviceRootTest {
protected:
    void TearDown() override {
        setEntitlementSource(nullptr);
        DeviceRootTest::TearDown();
    }
    void writeTable(const Value &table) {
        auto encoded = platform::plist::writeXML(table);
        ASSERT_TRUE(encoded.ok());
        security_tests::writeFile(hostPath("/etc/xpc/entitlements.plist"), *encoded);
    }
    static std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
};

TEST_F(EntitlementsTest, ValuesComeRawFromTheTable) {
    writeTable(Value::dictionary(
        {{selfPath(), Value::dictionary({{"com.corvane.trevad.roll", true},
                                         {"com.corvane.private.motravia", false},
                                         {"application-identifier", "com.corvane.app"}})}}));
    auto token = auditTokenForProcess(static_cast<int32_t>(::getpid()));
    auto peer = Task::createFromAuditToken(token);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->copyValueForEntitlement("com.corvane.trevad.roll"), Value(true));
    EXPECT_EQ(peer->copyValueForEntitlement("com.corvane.private.motravia"), Value(false));
    EXPECT_EQ(peer->copyValueForEntitlement("application-identifier"), Value("com.corvane.app"));
    EXPECT_FALSE(peer->copyValueForEntitlement("com.corvane.concordel.tool"));
    auto self = Task::createForSelf();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->copyValueForEntitlement("com.corvane.trevad.roll"), Value(true));
}

TEST_F(EntitlementsTest, NoTaskForAZeroOrDeadToken) {
    EXPECT_FALSE(Task::createFromAuditToken(AuditToken{}));
    EXPECT_FALSE(Task::createFromAuditToken(auditTokenForProcess(0x7ffffff0)));
    // A live process the table does not list holds nothing.
    auto unlisted = Task::createFromAuditToken(auditTokenForProcess(static_cast<int32_t>(::getpid())));
    ASSERT_TRUE(unlisted);
    EXPECT_FALSE(unlisted->copyValueForEntitlement("com.corvane.trevad.roll"));
}

TEST_F(EntitlementsTest, RegisteredSourceAnswers) {
    struct Fixed : EntitlementSource {
        std::optional<Value::Dictionary> entitlementsForAuditToken(const AuditToken &token) override {
            if (token[0] != 7)
                return std::nullopt;
            return Value::Dictionary{{"seatbelt-profiles", Value::array({"a"})}};
        }
        std::optional<Value::Dictionary> entitlementsForSelf() override { return Value::Dictionary{}; }
    };
    setEntitlementSource(std::make_shared<Fixed>());
    AuditToken token{};
    token[0] = 7;
    auto task = Task::createFromAuditToken(token);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->copyValueForEntitlement("seatbelt-profiles"), Value::array({"a"}));
    token[0] = 8;
    EXPECT_FALSE(Task::createFromAuditToken(token));
}

} // namespace
