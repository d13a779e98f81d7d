// What the extensions share: the internal-install gate, the preference-file switch, the crash-log
// patterns.
#include <ExtensionsCommon/crash_logs.h>
#include <ExtensionsCommon/internal_install_gate.h>
#include <ExtensionsCommon/preference_switch.h>

#include <Sondex/provider.h>
#include <Tessivo/facts.h>

#include <foundation/preferences.h>
#include <foundation/regex.h>
#include <foundation/user_defaults.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using platform::Value;

namespace {

class CommonTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(CommonTest, TheGatePassesOnlyOnAnInternalInstallInMode0Or2) {
    // The integer 1 is here because the gate wants a real boolean; nullopt stands for a property
    // that is absent.
    const std::optional<Value> properties[] = {Value(true), Value(false), Value(int64_t(1)), std::nullopt};
    const std::optional<Value> modes[] = {std::nullopt,      Value(int64_t(0)), Value(int64_t(1)),
                                          Value(int64_t(2)), Value(int64_t(3)), Value("x")};
    // Rows follow `properties` and columns follow `modes`. The three empty rows are filled with
    // false: without a true property no mode passes. In the first row 1 and 3 fail, while a
    // missing mode and "x" pass because both are read as 0.
    const bool expected[4][6] = {{true, true, false, true, false, true}, {}, {}, {}};
    for (size_t p = 0; p < 4; ++p)
        for (size_t m = 0; m < 6; ++m) {
            using Tessivo::facts::File;
            if (properties[p])
                ASSERT_TRUE(
                    Tessivo::facts::set(File::DeviceProperties, kSDQInternalInstallProperty, *properties[p])
                        .ok());
            else
                (void)Tessivo::facts::remove(File::DeviceProperties, kSDQInternalInstallProperty);
            platform::UserDefaults::standard().setObject(kSDQInternalModeDefault, modes[m]);
            EXPECT_EQ(SDQInternalInstallGate(), expected[p][m])
                << "property " << (properties[p] ? properties[p]->description() : "absent") << ", mode "
                << (modes[m] ? modes[m]->description() : "absent");
        }
}

TEST_F(CommonTest, TheSwitchIsOnOnlyForAValueReadAsTrue) {
    SDQPreferenceSwitch preference("/var/mobile/Library/Preferences/com.corvane.logging");
    EXPECT_FALSE(preference.isOn("BrevanneLogging")); // no file at all
    // The last case is the integer 1, which stays in the file and is checked again at the end of
    // the test; changing the order changes that expectation.
    const std::pair<Value, bool> cases[] = {{Value::dictionary({{"a", Value(1)}}), false},
                                            {Value(platform::Date{1}), false},
                                            {Value("YES"), true},
                                            {Value(true), true},
                                            {Value(false), false},
                                            {Value("no"), false},
                                            {Value(int64_t(1)), true}};
    for (const auto &[value, on] : cases) {
        // Written by another process: the switch reads the file again.
        ASSERT_TRUE(platform::preferences::setValue("BrevanneLogging", value, preference.domain()).ok());
        // Drops what this process remembers, so isOn() has to take the value from the file.
        platform::preferences::resetCache();
        EXPECT_EQ(preference.isOn("BrevanneLogging"), on) << value.description();
    }
    preference.set("CallLogging", Value(true));
    platform::preferences::resetCache();
    // After the reset the value can only come from the file, which proves that set() wrote it out.
    EXPECT_EQ(platform::preferences::copyValue("CallLogging",
                                               "/var/mobile/Library/Preferences/com.corvane.logging"),
              Value(true));
    // Setting one key must leave the others alone: the integer 1 from the last case is still
    // there, with its type.
    EXPECT_EQ(platform::preferences::copyValue("BrevanneLogging", preference.domain()), Value(int64_t(1)));
}

TEST_F(CommonTest, HostNamesAreEscapedAndDisplayNamesBounded) {
    auto pattern = platform::Regex::compile(SDQCrashLogMatchPattern(std::nullopt, "a.b+c"),
                                            platform::kRegexCaseInsensitive);
    ASSERT_TRUE(pattern.ok());
    EXPECT_TRUE(*pattern->matchesWhole("Maps_a.b+c.ips"));
    // Unescaped, "a.b+c" would match "aXbbc": the dot takes the X and "b+" takes both letters b.
    // Escaped, it does not.
    EXPECT_FALSE(*pattern->matchesWhole("Maps_aXbbc.ips"));
    // The display name is already a pattern and goes in unchanged; its own ".*" is followed by the
    // one the function adds.
    EXPECT_EQ(SDQCrashLogMatchPattern(std::string("com\\.x.*"), "h"), "com\\.x.*.*h\\.ips.*");

    Value::Array names;
    // App0 to App39 make 40 names, and a name of 256 bytes, one over the limit, goes in front.
    // That one and the 8 beyond the first 32 are ignored, which gives the 9 in the log; App0 comes
    // first because the long name used up no place.
    for (int i = 0; i < 40; ++i)
        names.emplace_back("App" + std::to_string(i));
    names.insert(names.begin(), Value(std::string(256, 'n')));
    auto usable =
        SDQDisplayNames(Value::dictionary({{SDQExtensionAttachmentsParamDisplayNameKey, Value(names)}}));
    ASSERT_EQ(usable.size(), kSDQMaximumDisplayNames);
    EXPECT_EQ(usable.front(), "App0");
    EXPECT_TRUE(env_.log().contains("Ignoring 9 of the display names"));
    // A single text is not taken as a list of one.
    EXPECT_TRUE(
        SDQDisplayNames(Value::dictionary({{SDQExtensionAttachmentsParamDisplayNameKey, Value("Maps")}}))
            .empty());
}

} // namespace
