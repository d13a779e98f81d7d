// String tables and localised lookups: the text format (UTF-8 and UTF-16), property-list tables,
// and the fallbacks through languages, the development localisation and "Base".
#include <foundation/bundle.h>
#include <foundation/strings_table.h>

#include <foundation/process.h>
#include <testing/log_capture.h>
#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace platform;

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

// Starts with the byte order mark, FF FE for little-endian and FE FF for big-endian, which is what
// tells the parser the order.
Data utf16(std::u16string_view s, bool little) {
    Data out = little ? Data{0xFF, 0xFE} : Data{0xFE, 0xFF};
    for (char16_t u : s) {
        // For U+00FC, lo is FC and hi is 00, written as FC 00 in little-endian and 00 FC in
        // big-endian.
        uint8_t lo = static_cast<uint8_t>(u & 0xFF), hi = static_cast<uint8_t>(u >> 8);
        out.push_back(little ? lo : hi);
        out.push_back(little ? hi : lo);
    }
    return out;
}

TEST(StringsTableTest, TextFormatWithCommentsAndEscapes) {
    auto t = parseStringsTable(bytes("/* header */\n"
                                     "\"greeting\" = \"Hello, \\\"you\\\"\\n\";  // trailing\n"
                                     "plain = word;\n"
                                     "\"same\";\n"
                                     "\"unicode\" = \"caf\\U00e9 \\UD83D\\UDE00\";\n"));
    ASSERT_TRUE(t.ok()) << t.error().description();
    EXPECT_EQ(t->at("greeting"), "Hello, \"you\"\n");
    EXPECT_EQ(t->at("plain"), "word");
    // A key without a value stands for itself.
    EXPECT_EQ(t->at("same"), "same");
    // \U00e9 becomes the UTF-8 bytes C3 A9. \UD83D\UDE00 is a surrogate pair that must be joined
    // into U+1F600, F0 9F 98 80, rather than encoded as two characters.
    EXPECT_EQ(t->at("unicode"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(StringsTableTest, UTF16TablesInEitherByteOrder) {
    for (bool little : {true, false}) {
        auto t = parseStringsTable(utf16(u"\"k\" = \"\u00fcber\";", little));
        ASSERT_TRUE(t.ok());
        // The literal is split because "b" and "e" are hexadecimal digits and would otherwise be
        // taken into the \xBC escape.
        EXPECT_EQ(t->at("k"), "\xC3\xBC"
                              "ber");
    }
}

TEST(StringsTableTest, PropertyListDictionaryTables) {
    auto t = parseStringsTable(bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                                     "<dict><key>k</key><string>v</string></dict></plist>"));
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->at("k"), "v");
}

TEST(StringsTableTest, MalformedTablesAreErrors) {
    // In order: no closing semicolon, no value, an open string, an open comment, a \U escape with
    // two digits, and an unclosed brace.
    for (const char *bad : {"\"k\" = \"v\"", "\"k\" = ;", "\"unterminated", "/* open", "\"k\" = \"\\U12\";",
                            "{ \"k\" = \"v\";"}) {
        EXPECT_FALSE(parseStringsTable(bytes(bad)).ok()) << bad;
    }
    EXPECT_FALSE(parseStringsTable(Data{0xFF, 0xFE, 0x41}).ok()); // odd UTF-16
}

// Builds a small bundle on the host's disk for each test, with overlapping keys and files so that
// a lookup's result shows which folder it came from.
class LocalizedStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test's name keep folders apart when several tests run at the same time.
        folder_ = std::filesystem::temp_directory_path() /
                  ("bundle-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        write("Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.test</string><key>CFBundleDevelopmentRegion</key><string>en</string>"
              "</dict></plist>");
        write("en.lproj/Localizable.strings", "\"hello\" = \"Hello\"; \"en-only\" = \"English\";");
        write("fr.lproj/Localizable.strings", "\"hello\" = \"Bonjour\";");
        write("Base.lproj/Localizable.strings", "\"base-only\" = \"Base\";");
        // Malformed on purpose: the final semicolon is missing.
        write("de.lproj/Localizable.strings", "\"hello\" = broken");
        write("fr.lproj/Other.strings", "\"hello\" = \"Salut\";");
        // Empty files will do, since only their paths are looked up.
        write("image.png", "");
        write("fr.lproj/image.png", "");
        write("fr.lproj/only-fr.txt", "");
    }
    void TearDown() override {
        ::unsetenv("DEVICE_LANGUAGES");
        std::filesystem::remove_all(folder_);
    }
    void write(const std::string &relative, std::string_view contents) {
        auto p = folder_ / relative;
        // An ofstream does not create missing folders, so the parents come first.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << contents;
    }
    std::filesystem::path folder_;
    testing_support::TempDeviceRoot root_; // the system log that a malformed table is reported to
};

TEST_F(LocalizedStringTest, FallsBackThroughLanguagesToTheKey) {
    ::setenv("DEVICE_LANGUAGES", "fr-CA,en", 1);
    Bundle bundle(folder_.string());
    EXPECT_EQ(bundle.bundleIdentifier(), "com.test");
    // "fr-CA" has no folder of its own and settles on "fr".
    EXPECT_EQ(bundle.preferredLocalizations(), (std::vector<std::string>{"fr", "en"}));
    EXPECT_EQ(bundle.localizedString("hello"), "Bonjour");
    EXPECT_EQ(bundle.localizedString("hello", {}, "Other"), "Salut");
    EXPECT_EQ(bundle.localizedString("en-only"), "English"); // development localisation
    // Neither fr nor en has this key, so the lookup goes on to Base.
    EXPECT_EQ(bundle.localizedString("base-only"), "Base");
    EXPECT_EQ(bundle.localizedString("missing", "Fallback"), "Fallback");
    // An empty fallback counts as none, and the key itself is returned.
    EXPECT_EQ(bundle.localizedString("missing", ""), "missing");
}

TEST_F(LocalizedStringTest, AMalformedTableReadsEmptyAndIsLoggedOnce) {
    ::setenv("DEVICE_LANGUAGES", "de", 1);
    testing_support::LogCapture logs;
    Bundle bundle(folder_.string());
    EXPECT_EQ(bundle.localizedString("hello"), "Hello"); // de is broken, en takes over
    // The repeated lookup must not report the broken table again, as the count below checks.
    EXPECT_EQ(bundle.localizedString("hello"), "Hello");
    EXPECT_EQ(logs.count("de.lproj/Localizable.strings"), 1u);
}

TEST_F(LocalizedStringTest, ResourcesPreferTheTopLevelThenLocalisations) {
    ::setenv("DEVICE_LANGUAGES", "fr", 1);
    Bundle bundle(folder_.string());
    // The fr folder has an image.png too, but the top level wins unless a localisation is named,
    // as in the next call.
    EXPECT_EQ(bundle.pathForResource("image", "png"), (folder_ / "image.png").string());
    EXPECT_EQ(bundle.pathForResource("image", "png", {}, std::string("fr")),
              (folder_ / "fr.lproj/image.png").string());
    // The extension may be part of the name, with the second argument left empty.
    EXPECT_EQ(bundle.pathForResource("only-fr.txt", ""), (folder_ / "fr.lproj/only-fr.txt").string());
    EXPECT_FALSE(bundle.pathForResource("absent", "png"));
}

} // namespace
