// The session request's rows as the stand-in reads them back: the phone first and alone marked
// "primaryDevice", every registered wrist device with a serial (paired now or not), each serial once.
#include "fixture.h"

namespace tolvance_test {
namespace {

// With no wrist device registered the phone is still reported, so a session request has at least
// one row.
TEST_F(TolvanceTest, WithoutWristDevicesThePhoneIsTheOnePrimaryRow) {
    ASSERT_EQ(getSessionID(), "session-1");
    const auto calls = server_->sessionCalls();
    // ASSERT stops the test here, so calls[0] and rows[0] below are not read from an empty list.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].rows.size(), 1u);
    const auto &row = calls[0].rows[0];
    EXPECT_EQ(row.serial, kPhone);
    EXPECT_EQ(row.identifier.size(), 52u);
    EXPECT_EQ(row.row["primaryDevice"], Value(true));
    EXPECT_EQ(row.row["platform"], Value("Velomar"));
    EXPECT_TRUE(row.row.contains("appVersion"));
}

TEST_F(TolvanceTest, EveryRegisteredWristDeviceWithASerialAddsARowInRegistryOrder) {
    addWristDevice("wrist-paired", Value(kWrist), true);
    addWristDevice("wrist-no-serial", std::nullopt, true);
    // A serial must be text. The number 99 is passed over like the missing one, so 4 registrations
    // and the phone give 3 rows.
    addWristDevice("wrist-number-serial", Value(99), false);
    addWristDevice("wrist-unpaired", Value(kOldWrist), false);
    ASSERT_EQ(getSessionID(), "session-1");

    const auto rows = server_->sessionCalls().at(0).rows;
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::optional<std::string>> serials;
    for (const auto &row : rows) {
        serials.push_back(row.serial);
        EXPECT_EQ(row.identifier.size(), 52u);
        EXPECT_EQ(row.row["platform"], Value("Velomar"));
    }
    // ElementsAre also checks the order. kOldWrist counts although it is unpaired, because
    // registration and not pairing decides.
    EXPECT_THAT(serials, ::testing::ElementsAre(kPhone, kWrist, kOldWrist));
    EXPECT_EQ(rows[0].row["primaryDevice"], Value(true));
    EXPECT_FALSE(rows[1].row.contains("primaryDevice"));
    EXPECT_FALSE(rows[2].row.contains("primaryDevice"));
    // The same filter without the phone, which only the request's rows carry.
    EXPECT_EQ(getTellisSerialNumbers(), (std::vector<std::string>{kWrist, kOldWrist}));
}

TEST_F(TolvanceTest, ASerialAlreadyInTheMapKeepsItsFirstRow) {
    // Three registrations repeat two serials. The phone's is taken already and kWrist comes twice,
    // so 2 rows remain. If a later duplicate replaced the first, rows[0] would lose
    // "primaryDevice".
    addWristDevice("wrist-phone-serial", Value(kPhone), true);
    addWristDevice("wrist-a", Value(kWrist), false);
    addWristDevice("wrist-b", Value(kWrist), false);
    ASSERT_EQ(getSessionID(), "session-1");

    const auto rows = server_->sessionCalls().at(0).rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].serial, kPhone);
    EXPECT_EQ(rows[0].row["primaryDevice"], Value(true)) << "the phone's own entry stands";
    EXPECT_EQ(rows[1].serial, kWrist);
    EXPECT_FALSE(rows[1].row.contains("primaryDevice"));
}

} // namespace
} // namespace tolvance_test
