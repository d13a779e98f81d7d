// Device metadata: the dictionary the wrist sends and the values the command line names.
#include "fixture.h"

#include <foundation/preferences.h>

using namespace ferrimond_test;
using ferrimond::SRXMetadata;

namespace {

// Metadata is checked by two routes: the dictionary of a whole wrist device, which is then sent to
// a phone end, and SRXMetadata objects built directly and asked for single values. DEVICE_LOCALE
// belongs to the whole process, so the cases that set it unset it after reading.
class MetadataTest : public FerrimondTest {};

TEST_F(MetadataTest, TheWristsDictionaryOnANonInternalInstall) {
    // An integer where a string is required: the value is left out of the dictionary and a log
    // line says so, while the string set next passes through.
    ASSERT_TRUE(platform::preferences::setValue("ExperimentGroup", Value(7), ferrimond::kDaDomain).ok());
    ASSERT_TRUE(
        platform::preferences::setValue("AutomatedDeviceGroup", Value("lab"), ferrimond::kDaDomain).ok());
    ::setenv("DEVICE_LOCALE", "fr_CH", 1);
    auto device = wrist();
    ASSERT_TRUE(device);
    Value d = device->deviceMetadata();
    ::unsetenv("DEVICE_LOCALE");
    EXPECT_EQ(d["faultledger_key"], Value(kWristKey));
    EXPECT_EQ(d["kov_device_ID"], d["faultledger_key"]);
    EXPECT_EQ(d["os_version"], Value("1A1"));
    EXPECT_FALSE(d.contains("system_ID"));
    EXPECT_EQ(d["UI_country_code"], Value("CH"));
    EXPECT_FALSE(d.contains("ExperimentGroup"));
    EXPECT_TRUE(logs().contains("Experiment Group must be an QOBString"));
    EXPECT_EQ(d["AutomatedDeviceGroup"], Value("lab"));
    // This case stores no tasking, yet both routings are listed, each with the string "-1" and not
    // a number.
    EXPECT_EQ(d["currentTaskingIDByRouting"], Value::dictionary({{"da2", "-1"}, {"kov", "-1"}}));
    EXPECT_NEAR(d["proxiedDeviceTimeAtLastUpdate"].asDouble().value_or(0),
                platform::Clock::now().unixSeconds(), 1);
    EXPECT_FALSE(d["machine_config"].textOr().empty());

    // It reaches the phone through the message and is stored there.
    auto phoneEnd = phone();
    device->sendDeviceMetadataUpdate();
    ASSERT_TRUE(settleUntil([&] { return exists(kPhoneDeviceFolder + "/deviceMetadata.proxy"); }));
}

TEST_F(MetadataTest, InternalInstallsCarryTheSystemIdentifier) {
    setDeviceFacts(true);
    SRXMetadata metadata;
    EXPECT_TRUE(metadata.isInternalInstall());
    EXPECT_EQ(metadata.systemId(), "UDID-WRIST");
}

TEST_F(MetadataTest, MissingVersionPiecesAreQuestionMarks) {
    env_.root().writeFile(platform::process::kSystemVersionPath,
                          plistText(Value::dictionary({{"ProductVersion", "2.0"}})));
    SRXMetadata metadata;
    EXPECT_EQ(metadata.osVersion(), "?\?? 2.0 (?\?\?)");
    EXPECT_FALSE(metadata.osBuild());
    // Starts true so that the false below proves the call wrote it.
    bool known = true;
    EXPECT_FALSE(metadata.valueForKey("nonsense", &known));
    EXPECT_FALSE(known);
    EXPECT_EQ(metadata.valueForKey("faultledgerKey", &known), kWristKey);
    EXPECT_TRUE(known);
}

TEST_F(MetadataTest, LocaleCountryCodes) {
    // The country is what follows the last underscore, cut at "." or "@": zh_Hans_CN gives CN,
    // de_DE@euro gives DE, and en has none.
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"en_US", "US"},   {"en", std::nullopt}, {"zh_Hans_CN", "CN"},
        {"es_419", "419"}, {"de_DE@euro", "DE"}, {"en_US.UTF-8", "US"}};
    for (const auto &[locale, country] : cases) {
        ::setenv("DEVICE_LOCALE", locale, 1);
        // The variable changes each round, so a country cached from en_US would fail at en.
        EXPECT_EQ(SRXMetadata::localeCountryCode(), country) << locale;
    }
    ::unsetenv("DEVICE_LOCALE");
}

} // namespace
