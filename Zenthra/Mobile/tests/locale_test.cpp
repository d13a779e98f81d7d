// ZTMBaseLocale: chains from the registry, fallbacks, and keys that come back unchanged.
#include <ZTMBaseLocale.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The environment and the shared locale belong to the whole process, so TearDown puts both back;
// otherwise a later test would see the locale set here.
class LocaleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ZTMBaseLocale::registerTable("test_en_GB", [] { return ZTMBaseLocale::Rows{{"OK", "OK (GB)"}}; });
        // Holds "Cancel" only, so a chain for pt_BR has to get "OK" from the "Portuguese" table,
        // while "Cancel" shows which table is asked first.
        ZTMBaseLocale::registerTable("pt_BR", [] {
            return ZTMBaseLocale::Rows{{"Cancel", "Cancelar (BR)"}};
        });
        ZTMBaseLocale::registerTable("Portuguese", [] {
            return ZTMBaseLocale::Rows{{"Cancel", "Cancelar"}, {"OK", "OK (pt)"}};
        });
    }
    void SetUp() override {
        // Copied into a string, because a later setenv may invalidate the pointer from getenv.
        const char *previous = std::getenv("DEVICE_LOCALE");
        previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    }
    void TearDown() override {
        if (previous_)
            ::setenv("DEVICE_LOCALE", previous_->c_str(), 1);
        else
            ::unsetenv("DEVICE_LOCALE");
        ZTMBaseLocale::resetSharedInstanceForTesting(std::nullopt);
    }
    std::optional<std::string> previous_;
};

TEST_F(LocaleTest, ChainFallsBackToTheLanguageTableThenTheKey) {
    ::setenv("DEVICE_LOCALE", "pt_BR", 1);
    auto chain = ZTMBaseLocale::localeForLanguage("pt");
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->objectForKey("Cancel"), "Cancelar (BR)");
    EXPECT_EQ(chain->objectForKey("OK"), "OK (pt)");
    EXPECT_EQ(chain->objectForKey("Acceptance Test (Old)"), "Acceptance Test (Old)");

    ::setenv("DEVICE_LOCALE", "de_DE", 1);
    // The device locale is no longer Portuguese, so the chain consists of the language table
    // alone.
    chain = ZTMBaseLocale::localeForLanguage("pt");
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->objectForKey("Cancel"), "Cancelar");
    EXPECT_EQ(chain->nextLocale(), nullptr);
    EXPECT_EQ(ZTMBaseLocale::localeForLanguage("xx"), nullptr);
    EXPECT_EQ(ZTMBaseLocale::localeForIdentifier("nope"), nullptr);
}

TEST_F(LocaleTest, SharedInstanceTakesTheFirstLanguageWithATable) {
    ::setenv("DEVICE_LOCALE", "pt_BR", 1);
    // "xx" has no table and is skipped; "pt" is taken before "en" is reached.
    ZTMBaseLocale::resetSharedInstanceForTesting(std::vector<std::string>{"xx", "pt", "en"});
    EXPECT_EQ(ZTMBaseLocale::localizedString("Cancel"), "Cancelar (BR)");
    ::setenv("DEVICE_LOCALE", "de_DE", 1); // chosen once: later locale changes do not matter
    EXPECT_EQ(ZTMBaseLocale::localizedString("Cancel"), "Cancelar (BR)");

    // No listed language has a table, so the key itself is the text.
    ZTMBaseLocale::resetSharedInstanceForTesting(std::vector<std::string>{"xx"});
    EXPECT_EQ(ZTMBaseLocale::localizedString("Cancel"), "Cancel");
}

} // namespace
