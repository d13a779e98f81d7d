// The compiled string tables: their row counts by key set, the English table, the chains that
// users' languages build from them, and the keys the library's code looks up.
#include <ZTMDeployment.h>
#include <ZTMLocaleTables.h>
#include <ZTMResources.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Looked-up texts that no table holds, so they come back as their keys: the settings' realm
// display names and the service handlers' "malformed" and "cannot verify" texts.
const std::set<std::string> kUnheldLookups = {
    "Acceptance Test (Old)", "User Acceptance Test", "UAT Old", "UAT", "Response from server is malformed",
    "Can not verify token."};

class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name))
            previous_ = old;
        set(value);
    }
    ~ScopedEnvironment() { set(previous_); }

private:
    void set(const std::optional<std::string> &value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char *name_;
    std::optional<std::string> previous_;
};

class LocaleTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZTMLocale::initResources(); }
    void TearDown() override { ZTMBaseLocale::resetSharedInstanceForTesting(std::nullopt); }

    static ZTMBaseLocale::Rows rowsOf(std::string_view identifier) {
        auto table = ZTMBaseLocale::localeForIdentifier(identifier);
        EXPECT_TRUE(table) << identifier;
        return table ? table->localeStrings() : ZTMBaseLocale::Rows{};
    }
};

TEST_F(LocaleTablesTest, FortySevenTablesHoldTheRowsOfTheirKeySet) {
    const std::map<size_t, std::vector<std::string>> bySize = {
        {17, {"ar", "ca", "da", "Danish", "el", "en_GB", "fi", "Finnish", "he",         "hr",        "id",
              "ms", "ro", "ru", "sk",     "th", "tr",    "uk", "vi",      "zh_Hans_HK", "zh_Hans_TW"}},
        {23, {"cs",      "Dutch", "French",    "German", "hu",         "Italian", "Japanese", "ko",
              "Korean",  "no",    "Norwegian", "pl",     "Portuguese", "pt_BR",   "pt_PT",    "pt",
              "Spanish", "sv",    "Swedish",   "zh_CN",  "zh_Hans",    "zh_Hant", "zh_HK",    "zh_TW"}},
        {21, {"English"}},
        {32, {"fr_CA"}},
    };
    std::set<std::string> expected;
    for (const auto &[size, identifiers] : bySize)
        for (const auto &identifier : identifiers) {
            expected.insert(identifier);
            EXPECT_EQ(rowsOf(identifier).size(), size) << identifier;
        }
    const auto &registered = ZTMResources::tableIdentifiers();
    EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), expected);
    EXPECT_EQ(registered.size(), 47u);

    // Every table of a key set holds the same keys, and the larger sets build on the base set.
    auto keysOf = [&](std::string_view identifier) {
        std::set<std::string> keys;
        for (const auto &[key, value] : rowsOf(identifier))
            keys.insert(key);
        return keys;
    };
    for (const auto &[size, identifiers] : bySize)
        for (const auto &identifier : identifiers)
            EXPECT_EQ(keysOf(identifier), keysOf(identifiers.front())) << identifier;
    auto base = keysOf("ar"), extended = keysOf("cs"), frCA = keysOf("fr_CA");
    EXPECT_TRUE(std::includes(extended.begin(), extended.end(), base.begin(), base.end()));
    EXPECT_FALSE(frCA.count("john.smith"));
    EXPECT_TRUE(frCA.count("John.smith"));
}

TEST_F(LocaleTablesTest, EnglishValuesAreTheirKeysAndOtherLanguagesAreTranslated) {
    for (const auto &[key, value] : rowsOf("English"))
        EXPECT_EQ(key, value);
    EXPECT_EQ(rowsOf("English").count("Dorvask\u2026"), 1u);
    // A translated table answers its own language, and its sample account name is its own.
    EXPECT_EQ(rowsOf("German").at("Cancel"), "Abbrechen");
    EXPECT_EQ(rowsOf("Japanese").at("Password"), "\u30d1\u30b9\u30ef\u30fc\u30c9");
    EXPECT_NE(rowsOf("French").at("john.smith"), "john.smith");
    for (const std::string identifier : {"ar", "cs", "fr_CA", "zh_Hant", "th"}) {
        size_t same = 0;
        for (const auto &[key, value] : rowsOf(identifier))
            same += key == value;
        EXPECT_LE(same, 6u) << identifier << " is mostly untranslated"; // product names, "OK"
    }
}

TEST_F(LocaleTablesTest, ResetHostIsTheDeploymentDefault) {
    std::string site = ZTMDeployment::productionResetSite(); // "https://<host>/"
    std::string host = site.substr(site.find("//") + 2);
    host = host.substr(0, host.find('/'));
    ASSERT_FALSE(host.empty());
    auto english = rowsOf("English");
    auto extended = rowsOf("Spanish");
    size_t withHost = 0;
    for (const auto &[key, value] : english)
        withHost += key.find(host) != std::string::npos;
    EXPECT_EQ(withHost, 2u); // the question and the time-to-reset message
    withHost = 0;
    for (const auto &[key, value] : extended) {
        bool keyNames = key.find(host) != std::string::npos;
        withHost += keyNames;
        if (keyNames) {
            EXPECT_NE(value.find(host), std::string::npos) << value;
        }
    }
    EXPECT_EQ(withHost, 3u); // the question with "%@", the time-to-reset and the disabled messages
}

struct ChainCase {
    const char *localisation;
    const char *country;
    std::vector<std::string> tables; // the chain, head first
};

TEST_F(LocaleTablesTest, SharedChainFollowsTheLanguageAndTheCountry) {
    const ChainCase cases[] = {
        {"en", "en_GB", {"en_GB", "English"}}, {"pt", "pt_BR", {"pt_BR", "Portuguese"}},
        {"pt", "de_DE", {"Portuguese"}},       {"zh-Hans", "zh_HK", {"zh_Hans_HK", "zh_Hans"}},
        {"da", "da", {"da", "Danish"}}, // no country: the code-named table leads
        {"da", "de_DE", {"Danish"}},    // the English-named table before the code-named one
        {"fr", "fr_CA", {"fr_CA", "French"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.localisation) + " in " + c.country);
        ScopedEnvironment locale("DEVICE_LOCALE", c.country);
        ZTMBaseLocale::resetSharedInstanceForTesting(std::vector<std::string>{c.localisation});
        auto link = ZTMBaseLocale::sharedInstance();
        for (const auto &identifier : c.tables) {
            ASSERT_TRUE(link);
            EXPECT_EQ(link->localeStrings(), rowsOf(identifier)) << identifier;
            link = link->nextLocale();
        }
        EXPECT_FALSE(link);
    }
}

TEST_F(LocaleTablesTest, LookupsFallBackThroughTheChainToTheKey) {
    ScopedEnvironment locale("DEVICE_LOCALE", "en_GB");
    ZTMBaseLocale::resetSharedInstanceForTesting(std::vector<std::string>{"en"});
    EXPECT_EQ(ZTMBaseLocale::localizedString("Authentication was canceled by user"),
              "Authentication was cancelled by user"); // en_GB's own row
    EXPECT_EQ(ZTMBaseLocale::localizedString("Failed to create valid SSO token"),
              "Failed to create valid SSO token"); // from English
    EXPECT_EQ(ZTMBaseLocale::localizedString("Nothing holds this"), "Nothing holds this");

    // A key no table holds comes back unchanged from every table.
    for (const auto &identifier : ZTMResources::tableIdentifiers())
        EXPECT_EQ(ZTMBaseLocale::localeForIdentifier(identifier)->objectForKey("Acceptance Test (Old)"),
                  "Acceptance Test (Old)")
            << identifier;

    // An application localised only in languages without a table shows the English keys.
    ZTMBaseLocale::resetSharedInstanceForTesting(std::vector<std::string>{"eo", "kl"});
    EXPECT_TRUE(ZTMBaseLocale::sharedInstance()->localeStrings().empty());
    EXPECT_EQ(ZTMBaseLocale::localizedString("Cancel"), "Cancel");
}

TEST_F(LocaleTablesTest, ChineseTakesTheScriptFromThePreferredLanguages) {
    ScopedEnvironment locale("DEVICE_LOCALE", "zh_TW");
    ScopedEnvironment languages("DEVICE_LANGUAGES", "en,zh-Hant,zh-Hans");
    ZTMBaseLocale::resetSharedInstanceForTesting(std::vector<std::string>{"zh"});
    // "zh" becomes the first preferred Chinese language, zh-Hant: no zh_Hant_TW table, no table
    // named "Chinese", so the zh_Hant table alone.
    auto chain = ZTMBaseLocale::sharedInstance();
    EXPECT_EQ(chain->localeStrings(), rowsOf("zh_Hant"));
    EXPECT_FALSE(chain->nextLocale());
    EXPECT_NE(ZTMBaseLocale::localizedString("Corvane ID field is empty"),
              rowsOf("zh_Hans").at("Corvane ID field is empty"));
}

TEST_F(LocaleTablesTest, InitResourcesTwiceRegistersNothingAgain) {
    ZTMBaseLocale::registerTable("English", [] { return ZTMBaseLocale::Rows{{"OK", "replaced"}}; });
    ZTMLocale::initResources();
    EXPECT_EQ(ZTMBaseLocale::localeForIdentifier("English")->objectForKey("OK"), "replaced");
    EXPECT_EQ(ZTMResources::imageClassNames().size(), 20u);
    ZTMBaseLocale::registerTable("English", &ZTMLocale_English::rows);
}

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The library's own sources (tests left out), as text.
std::vector<std::string> librarySources() {
    std::vector<std::string> out;
    const std::filesystem::path root = ZTM_SOURCE_ROOT;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        auto path = entry.path();
        auto relative = std::filesystem::relative(path, root).string();
        if (entry.is_regular_file() && (path.extension() == ".cpp" || path.extension() == ".h") &&
            relative.find("tests/") == std::string::npos)
            out.push_back(readFile(path));
    }
    return out;
}

// The text of a run of adjacent string literals.
std::string joinLiterals(const std::string &literals) {
    static const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    std::string joined;
    for (std::sregex_iterator part(literals.begin(), literals.end(), literal), end; part != end; ++part)
        joined += (*part)[1];
    return joined;
}

// Every key the library looks up: the literal or named-constant argument of localizedString (and
// of the small "localized" wrappers), and the English text handed to the error makers, which look
// it up. Names resolve through the sources' string constants ("kName = "...";"); a name that does
// not resolve is reported as such.
std::set<std::string> lookedUpKeys(std::vector<std::string> &unresolved) {
    static const std::string argument = R"re(((?:"(?:[^"\\]|\\.)*"\s*)+|(?:\w+::)*k[A-Z]\w*))re";
    static const std::regex lookup(R"re(\b(?:localizedString|localized)\(\s*)re" + argument + R"re(\s*\))re");
    static const std::regex errorText(R"re(\bZTM(?:Make|Wrap)Error\([^,()]+,\s*)re" + argument +
                                      R"re(\s*[,)])re");
    static const std::regex constant(R"re(\b(k[A-Z]\w*)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
    auto sources = librarySources();
    std::map<std::string, std::string> constants;
    for (const auto &source : sources)
        for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it)
            constants[(*it)[1]] = joinLiterals((*it)[2]);
    std::set<std::string> keys;
    for (const auto &source : sources)
        for (const auto *pattern : {&lookup, &errorText})
            for (std::sregex_iterator it(source.begin(), source.end(), *pattern), end; it != end; ++it) {
                std::string arg = (*it)[1];
                if (arg.front() == '"') {
                    keys.insert(joinLiterals(arg));
                    continue;
                }
                std::string name = arg.substr(arg.rfind(':') == std::string::npos ? 0 : arg.rfind(':') + 1);
                if (auto found = constants.find(name); found != constants.end())
                    keys.insert(found->second);
                else
                    unresolved.push_back(arg);
            }
    return keys;
}

TEST_F(LocaleTablesTest, EveryKeyTheLibraryLooksUpIsARowByteForByte) {
    std::set<std::string> held;
    for (const std::string identifier : {"English", "fr_CA"})
        for (const auto &[key, value] : rowsOf(identifier))
            held.insert(key);
    std::vector<std::string> unresolved;
    auto keys = lookedUpKeys(unresolved);
    EXPECT_TRUE(unresolved.empty()) << "a looked-up name the scan cannot resolve: " << unresolved.front();
    ASSERT_TRUE(keys.count("Production")) << "the scan found none of the settings' lookups";
    for (const auto &key : keys) {
        // Escapes in a literal would need decoding first; the library's keys are written plainly.
        EXPECT_EQ(key.find('\\'), std::string::npos) << key;
        EXPECT_TRUE(held.count(key) || kUnheldLookups.count(key)) << "no table holds \"" << key << "\"";
    }
}

} // namespace
