#include <Telwick/carrier.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::TempDeviceRootFixture;

class CarrierTest : public TempDeviceRootFixture {
protected:
    void writeCarrier(const std::string &entry) {
        root().writeFile(Telwick::kCarrierPath, "<plist version=\"1.0\"><dict>" + entry + "</dict></plist>");
    }
};

TEST_F(CarrierTest, AnswersTheCarrierName) {
    writeCarrier("<key>CarrierName</key><string>Tel Net</string>");
    EXPECT_EQ(Telwick::carrierName(), "Tel Net");
}

TEST_F(CarrierTest, NoSubscriptionGivesNone) {
    EXPECT_EQ(Telwick::carrierName(), std::nullopt);
    for (const char *entry :
         {"", "<key>CarrierName</key><string></string>", "<key>CarrierName</key><integer>3</integer>"}) {
        writeCarrier(entry);
        EXPECT_EQ(Telwick::carrierName(), std::nullopt) << entry;
    }
}

} // namespace
