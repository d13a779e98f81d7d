// The start-up routine's parts: the info dictionary and the registry of principal classes. (The
// routine serving a program is shown by the framework's process tests and every extension's.)
#include <Modulor/extension_main.h>

#include <gtest/gtest.h>

using platform::Value;

namespace {

// Checks how an extension's start-up data is read and how its principal object is made by name.
// The reading test gives one full info dictionary and then several incomplete ones. The registry
// test registers this minimal class, which overrides just two methods so that the others show
// their defaults, beside a factory that returns null.
class Principal : public SDQExtensionProvider {
public:
    bool isLoggingEnabled() override { return true; }
    SDQAttachmentArray attachmentsWithParams(const Value &) override { return {}; }
};

TEST(ModulorTest, TheInfoDictionaryNamesTheIdentifierAndThePrincipalClass) {
    auto info = ModulorReadExtensionInfo(Value::dictionary(
        {{"CFBundleIdentifier", Value("com.corvane.Sondex.Syslog")},
         {"NSExtension", Value::dictionary({{"NSExtensionPrincipalClass", Value("SDQSyslogExtension")}})}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, "com.corvane.Sondex.Syslog");
    EXPECT_EQ(info->principalClass, "SDQSyslogExtension");
    // In turn: both entries missing, the class missing, an empty identifier, and an identifier
    // that is a number. Each gives no info at all, not a half-filled one.
    for (const Value &bad :
         {Value::dictionary(), Value::dictionary({{"CFBundleIdentifier", Value("x")}}),
          Value::dictionary(
              {{"CFBundleIdentifier", Value("")},
               {"NSExtension", Value::dictionary({{"NSExtensionPrincipalClass", Value("C")}})}}),
          Value::dictionary(
              {{"CFBundleIdentifier", Value(1)},
               {"NSExtension", Value::dictionary({{"NSExtensionPrincipalClass", Value("C")}})}})})
        EXPECT_FALSE(ModulorReadExtensionInfo(bad)) << bad.description();
}

TEST(ModulorTest, ClassesAreMadeByNameAndAnInitGivingNothingMakesNothing) {
    ModulorRegisterPrincipalClass("Principal", [] { return std::make_shared<Principal>(); });
    // The name is registered but its factory returns null. The caller sees the same null as for
    // "Unknown".
    ModulorRegisterPrincipalClass("Refusing", [] { return std::shared_ptr<SDQExtensionProvider>(); });
    auto made = ModulorMakePrincipal("Principal");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->loggingConsent()); // the framework's defaults
    EXPECT_FALSE(made->allowUserAttachmentSelection());
    EXPECT_FALSE(made->canEnableLogging());
    EXPECT_FALSE(ModulorMakePrincipal("Refusing"));
    EXPECT_FALSE(ModulorMakePrincipal("Unknown"));
}

} // namespace
