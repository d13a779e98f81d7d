// Preference readings and guarded reads, the home folder, hexadecimal texts and system facts.
#include "fixture.h"

#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <foundation/process.h>

#include <unistd.h>

using platform::Data;
using platform::Value;
namespace preferences = platform::preferences;

namespace {

class UtilitiesTest : public ZTFTest {
protected:
    // ASSERT_TRUE in a void helper returns from the helper alone, so when a value can't be written
    // as XML the failure is recorded but the calling test goes on without the file.
    void writePlist(std::string_view devicePath, const Value &value) {
        auto xml = platform::plist::writeXML(value);
        ASSERT_TRUE(xml);
        root().writeFile(devicePath, *xml);
    }
    // Passing none still writes the file, just without ProductVersion, which is a different
    // failure from having no file at all.
    void writeSystemVersion(std::optional<Value> version) {
        Value dictionary = Value::dictionary({{"ProductName", Value("Dravin")}});
        if (version)
            dictionary.set("ProductVersion", *version);
        writePlist(kZTFSystemVersionPlistPath, dictionary);
    }
};

TEST_F(UtilitiesTest, BooleanReadings) {
    struct Case {
        Value value;
        std::optional<bool> expected;
    };
    // Texts are read without regard to case or surrounding blanks, and whole numbers count as true
    // unless zero. The type matters: the text "0.0" has no reading, while the number 0.0 reads
    // false, and data reads false rather than none.
    const Case cases[] = {
        {Value("  yes "), true},
        {Value("True"), true},
        {Value("no"), false},
        {Value("FALSE"), false},
        {Value("0"), false},
        {Value("2"), true},
        {Value("-1"), true},
        {Value("0.0"), std::nullopt},
        {Value("abc"), std::nullopt},
        {Value(""), std::nullopt},
        {Value(2), true},
        {Value(0.0), false},
        {Value(true), true},
        {Value(Data{1}), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZTFGetBooleanValue(&c.value), c.expected) << c.value.description();
    // A null value reads false, unlike an unreadable text, which reads none.
    EXPECT_EQ(ZTFGetBooleanValue(nullptr), false);
}

TEST_F(UtilitiesTest, IntegerReadings) {
    int64_t out = -5;
    EXPECT_TRUE(ZTFConvertCFTypeToInteger(Value("12abc"), &out));
    EXPECT_EQ(out, 12);
    // Success doesn't prove that the text held digits: "abc" converts to 0, just as "12abc"
    // converts to the 12 it starts with.
    EXPECT_TRUE(ZTFConvertCFTypeToInteger(Value("abc"), &out));
    EXPECT_EQ(out, 0);
    // The fraction is cut off, not rounded, so 7.9 gives 7.
    EXPECT_TRUE(ZTFConvertCFTypeToInteger(Value(7.9), &out));
    EXPECT_EQ(out, 7);
    EXPECT_FALSE(ZTFConvertCFTypeToInteger(Value(platform::Date{5}), &out));
    // The marker -5 is neither 0 nor 1, so finding it unchanged below shows that a refused boolean
    // doesn't write to the output.
    out = -5;
    EXPECT_FALSE(ZTFConvertCFTypeToInteger(Value(true), &out));
    EXPECT_FALSE(ZTFConvertCFTypeToInteger(Value(false), &out));
    EXPECT_EQ(out, -5);

    // Stored values follow the same rules as direct conversion: the text gives 12 as an integer
    // and 12.0 as a double, and the date is refused.
    ASSERT_TRUE(preferences::setValue("n", Value("12xyz"), "d"));
    ASSERT_TRUE(preferences::setValue("when", Value(platform::Date{5}), "d"));
    EXPECT_TRUE(ZTFPreferencesGetIntegerValue("n", "d", ZTFUser::current(), ZTFHost::any(), nullptr, &out));
    EXPECT_EQ(out, 12);
    EXPECT_FALSE(
        ZTFPreferencesGetIntegerValue("when", "d", ZTFUser::current(), ZTFHost::any(), nullptr, &out));
    double d = 0;
    EXPECT_TRUE(ZTFPreferencesGetDoubleValue("n", "d", ZTFUser::current(), ZTFHost::any(), nullptr, &d));
    EXPECT_EQ(d, 12.0);
}

TEST_F(UtilitiesTest, HexadecimalTexts) {
    // Each pair of characters makes one byte, and a pair counts only up to its first character
    // that isn't a hex digit: "0a" gives 0x0A, "1Z" gives 0x01, and "Zz" below gives 0x00. An odd
    // length fails as a whole.
    EXPECT_EQ(ZTFDataCreateFromByteString("0a1Z"), (Data{0x0A, 0x01}));
    EXPECT_EQ(ZTFDataCreateFromByteString("Zz"), Data{0x00});
    EXPECT_EQ(ZTFDataCreateFromByteString("abc"), std::nullopt);
    EXPECT_EQ(ZTFDataCreateFromByteString(std::nullopt), std::nullopt);
    // Output is in capitals, so a text in small letters doesn't come back the same after a round
    // trip.
    EXPECT_EQ(ZTFDataCreateByteString(Data{0x0A, 0xFF}), "0AFF");
}

TEST_F(UtilitiesTest, CStringsInAnEncoding) {
    struct Case {
        std::optional<std::string> text;
        ZTFStringEncoding encoding;
        std::optional<std::string> expected;
    };
    // A character the encoding can't hold fails the whole conversion instead of being replaced: é
    // becomes the single byte E9 in Latin-1, but the euro sign has no place there. The empty text
    // converts in UTF-8 and fails in ASCII.
    const Case cases[] = {
        {"caf\xC3\xA9", ZTFStringEncoding::UTF8, "caf\xC3\xA9"},
        {"caf\xC3\xA9", ZTFStringEncoding::ISOLatin1, "caf\xE9"},
        {"caf\xC3\xA9", ZTFStringEncoding::ASCII, std::nullopt},
        {"\xE2\x82\xAC", ZTFStringEncoding::ISOLatin1, std::nullopt},
        {"plain", ZTFStringEncoding::ASCII, "plain"},
        {"", ZTFStringEncoding::UTF8, ""},
        {"", ZTFStringEncoding::ASCII, std::nullopt},
        {std::nullopt, ZTFStringEncoding::UTF8, std::nullopt},
    };
    for (const auto &c : cases) {
        bool mustFree = false;
        // The result comes from malloc and belongs to the caller when the flag is set, hence the
        // free below.
        char *converted = ZTFStringConvertToCString(c.text, c.encoding, &mustFree);
        EXPECT_EQ(converted ? std::optional<std::string>(converted) : std::nullopt, c.expected)
            << c.text.value_or("(null)");
        EXPECT_EQ(mustFree, converted != nullptr);
        if (mustFree)
            std::free(converted);
    }
    // The flag is only ever set.
    bool mustFree = true;
    // Starting from true shows that a failed call leaves the flag alone, so callers must set it to
    // false before the call if they want to rely on it.
    EXPECT_EQ(ZTFStringConvertToCString(std::nullopt, ZTFStringEncoding::UTF8, &mustFree), nullptr);
    EXPECT_TRUE(mustFree);
}

TEST_F(UtilitiesTest, PreferenceFilePaths) {
    struct Case {
        ZTFUser user;
        ZTFHost host;
        const char *path;
    };
    // User and host together pick the folder. For one user, a specific host adds ByHost, and only
    // a named host also enters the file name, as in d.h1.plist. For any user, the host decides
    // between the /Network folder and the local one.
    const Case cases[] = {
        {ZTFUser::current(), ZTFHost::any(), "/var/mobile/Library/Preferences/d.plist"},
        {ZTFUser::current(), ZTFHost::current(), "/var/mobile/Library/Preferences/ByHost/d.plist"},
        {ZTFUser::named("mobile"), ZTFHost::named("h1"), "/var/mobile/Library/Preferences/ByHost/d.h1.plist"},
        {ZTFUser::any(), ZTFHost::any(), "/Network/Library/Preferences/d.plist"},
        {ZTFUser::any(), ZTFHost::current(), "/Library/Preferences/d.plist"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZTFPreferencesCopyPreferencesFilePath("d", c.user, c.host), c.path);
}

TEST_F(UtilitiesTest, GuardedReads) {
    // The key k gets a different value in the user's preferences, the machine file and the
    // defaults, so each answer below shows which source it came from.
    ASSERT_TRUE(preferences::setValue("k", Value("user value"), "d"));
    writePlist("/Library/Preferences/d.plist", Value::dictionary({{"k", Value("machine value")}}));
    Value defaults = Value::dictionary({{"k", Value("default")}, {"other", Value(1)}});

    EXPECT_EQ(ZTFPreferencesCopyString("k", "d", ZTFUser::current(), ZTFHost::any()), "user value");
    // A named user reads that user's file.
    EXPECT_EQ(ZTFPreferencesCopyString("k", "d", ZTFUser::named("mobile"), ZTFHost::any()), "user value");
    // A value of the wrong type reads as none; the text isn't wrapped into an array.
    EXPECT_EQ(ZTFPreferencesCopyArray("k", "d", ZTFUser::current(), ZTFHost::any()), std::nullopt);
    EXPECT_EQ(ZTFPreferencesCopyValue("other", "d", ZTFUser::current(), ZTFHost::any(), &defaults), Value(1));

    // With home access off, reads for the current user skip the stored value and end at the
    // defaults, or at none without them. The machine file lies outside the home folder and still
    // answers.
    ZTFSetHomedirAccess(false);
    EXPECT_EQ(ZTFPreferencesCopyValue("k", "d", ZTFUser::current(), ZTFHost::any()), std::nullopt);
    EXPECT_EQ(ZTFPreferencesCopyValue("k", "d", ZTFUser::current(), ZTFHost::any(), &defaults),
              Value("default"));
    EXPECT_EQ(ZTFPreferencesCopyValue("k", "d", ZTFUser::any(), ZTFHost::any()), Value("machine value"));
    EXPECT_FALSE(ZTFPreferencesSynchronize("d", ZTFUser::current(), ZTFHost::any()));
    ZTFSetHomedirAccess(true);
    // Resetting here leaves just the next call to be counted, so a count of 1 shows that it
    // reached the platform once.
    preferences::resetSynchronizeCount();
    EXPECT_TRUE(ZTFPreferencesSynchronize("d", ZTFUser::current(), ZTFHost::any()));
    EXPECT_EQ(preferences::synchronizeCount(), 1u);
}

TEST_F(UtilitiesTest, DictionaryFiles) {
    std::string error;
    root().writeFile("/var/bad.plist", "not a property list");
    // Both a broken and a missing file give none; the error text tells them apart, since it stays
    // empty for a missing file.
    EXPECT_EQ(ZTFPreferencesCopyDictionaryWithContentsOfFile("/var/bad.plist", &error), std::nullopt);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(ZTFPreferencesCopyDictionaryWithContentsOfFile("/var/missing.plist", &error), std::nullopt);
    EXPECT_TRUE(error.empty());
    // This is a valid property list, but its root is an array, so it can't be returned as a
    // dictionary.
    writePlist("/var/array.plist", Value::array({Value(1)}));
    EXPECT_EQ(ZTFPreferencesCopyDictionaryWithContentsOfFile("/var/array.plist", &error), std::nullopt);
    EXPECT_EQ(ZTFPreferencesCopyValueDirectlyFromFile("/var", "k", "missing"), std::nullopt);
}

TEST_F(UtilitiesTest, HomeFolderAndTilde) {
    EXPECT_EQ(ZTFCopyHomeDirectoryURLForUser(std::nullopt), "/var/mobile");
    EXPECT_EQ(ZTFCopyHomeDirectoryURLForUser("nobody-here"), std::nullopt);
    // A tilde is expanded at the start of the path; the one inside "/a/~b" is left as it is.
    EXPECT_EQ(ZTFStringCreateCopyExpandingTildeInPath("~/Logs"), "/var/mobile/Logs");
    EXPECT_EQ(ZTFStringCreateCopyExpandingTildeInPath("/a/~b"), "/a/~b");
    EXPECT_EQ(ZTFStringCreateCopyExpandingTildeInPath(std::nullopt), std::nullopt);
    // A user without a known home folder gets the path back unchanged, not none.
    platform::process::setCurrentUserName("nobody-here");
    EXPECT_EQ(ZTFStringCreateCopyExpandingTildeInPath("~/Logs"), "~/Logs");
    // The name is set for the whole process and the reset in ZTFTest doesn't touch it, so the test
    // puts it back itself.
    platform::process::setCurrentUserName(std::nullopt);
}

TEST_F(UtilitiesTest, SystemVersion) {
    EXPECT_EQ(ZTFSystemVersion(), 0u); // no file
    writeSystemVersion(std::nullopt);
    // Drops whatever the call without a file logged, so the list below holds the message of the
    // second call alone.
    capture().clear();
    EXPECT_EQ(ZTFSystemVersion(), 0u);
    EXPECT_THAT(messages(),
                testing::ElementsAre(
                    "Failed to get system version. SystemVersion.plist doesn't contain ProductVersion."));
    writeSystemVersion(Value("7.1"));
    // Major, minor and patch are packed as major * 65536, minor * 256 and patch, so "7.1" gives
    // 458752 + 256 = 459008.
    EXPECT_EQ(ZTFSystemVersion(), 7u * 65536 + 256); // retried after the failure
    writeSystemVersion(Value("8.0.2"));
    EXPECT_EQ(ZTFSystemVersion(), 7u * 65536 + 256); // kept once known
    ZTFSystemVersionResetForTesting();
    EXPECT_EQ(ZTFSystemVersion(), 8u * 65536 + 2);
    ZTFSystemVersionResetForTesting();
    // The minor 256 shifted by 8 bits is 65536, the same bit as major 1, so OR gives 65536 where
    // adding would give 131072.
    writeSystemVersion(Value("1.256"));
    EXPECT_EQ(ZTFSystemVersion(), 65536u | 65536u); // the minor runs into the major by OR
    EXPECT_EQ(ZTFCopySystemVersionString(), std::nullopt);
}

TEST_F(UtilitiesTest, ProcessName) {
    // The name is cut to its first 16 characters.
    platform::process::setNameForPid(4242, "averyveryverylongname");
    EXPECT_EQ(ZTFCopyProcessNameForPID(4242), "averyveryverylon");
    platform::process::setNameForPid(4242, std::nullopt);
    EXPECT_TRUE(ZTFCopyProcessNameForPID(::getpid()).has_value());
    EXPECT_EQ(ZTFCopyHostUUIDString(), std::nullopt);
}

} // namespace
