/*
 * Checks the carrier name against property lists written into the test's own device root. Each
 * list replaces the one before, and the next call must already see it.
 */
#include <Telwick/carrier.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class CarrierTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    // Takes just the entries and wraps them into a complete list; a malformed list has to be
    // written directly.
    void writeCarrier(const std::string &entry) {
        env_.root().writeFile(Telwick::kCarrierPath,
                              "<plist version=\"1.0\"><dict>" + entry + "</dict></plist>");
    }
};

TEST_F(CarrierTest, AnswersTheCarrierName) {
    writeCarrier("<key>CarrierName</key><string>Tel Net</string>");
    EXPECT_EQ(Telwick::carrierName(), "Tel Net");
}

TEST_F(CarrierTest, NoSubscriptionGivesNone) {
    // Nothing has been written yet, so this is the case of no list at all.
    EXPECT_EQ(Telwick::carrierName(), std::nullopt);
    // In turn: a list without the key, an empty text, and a value that is no text.
    for (const char *entry :
         {"", "<key>CarrierName</key><string></string>", "<key>CarrierName</key><integer>3</integer>"}) {
        writeCarrier(entry);
        EXPECT_EQ(Telwick::carrierName(), std::nullopt) << entry;
    }
    // Cut off before the value and the closing tags, so the list cannot be parsed.
    env_.root().writeFile(Telwick::kCarrierPath, "<plist><dict><key>CarrierName</key>");
    EXPECT_EQ(Telwick::carrierName(), std::nullopt);
    // Asked a second time so that the count of one below proves the message is not repeated.
    EXPECT_EQ(Telwick::carrierName(), std::nullopt);
    EXPECT_EQ(env_.log().count("ignoring malformed fact file"), 1u);
}

} // namespace
