// Attached cars: who is asked, what an answer stores, and the bulletin and transactions that
// follow the alerts.
#include "fixture.h"

#include <Pinwell/bulletin.h>

#include <xpc/service.h>

namespace motraviad_test {
namespace {

using Gantrey::kGNTUserNotificationAlertHeaderKey;
using Gantrey::kGNTUserNotificationAlternateResponse;
using Gantrey::kGNTUserNotificationDefaultResponse;

class ApprovalsTest : public MotraviadTest {
protected:
    bool bulletinUp() {
        return !Pinwell::PNWBulletinsForDestination(Pinwell::kPNWDestinationLockScreen).empty();
    }
    // Looks the car up by serial, as the identifier a newly stored car receives is not known to
    // the test. A missing list reads as no cars.
    std::optional<MVKVehicle> storedWithSerial(uint8_t n) {
        for (const auto &v : agent().fetchAllVehicles().value_or(std::vector<MVKVehicle>{}))
            if (v.certificateSerialNumber == serial(n))
                return v;
        return std::nullopt;
    }
    // Hands the accessory straight to the agent, without going through the accessory manager.
    void attach(const MVKVehicleAccessory &a) { agent().handleMotrelAttachedAccessories({a}); }
    // The count must be exactly n; more alerts do not satisfy the wait.
    bool waitForAlerts(size_t n) {
        return pumpUntil([&] { return alerts().size() == n; });
    }
    bool waitForApprovals(size_t n) {
        return pumpUntil([&] { return agent().outstandingApprovalCount() == n; });
    }
};

TEST_F(ApprovalsTest, OnlyUndecidedCarsAreAskedAboutOncePerAlert) {
    stored(1, Motravia::kMVKPairingStatusApproved);
    stored(2, Motravia::kMVKPairingStatusUnknown);
    attach(accessory(1));
    EXPECT_EQ(alerts().size(), 0u);
    attach(accessory(2));
    // The second attach comes while the first alert is still unanswered and must join it: one
    // alert, one approval, one transaction.
    attach(accessory(2));
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(agent().outstandingApprovalCount(), 1u);
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 1u);
    EXPECT_TRUE(bulletinUp());
}

TEST_F(ApprovalsTest, AcceptingStoresStatusTwoAndDecliningStatusOne) {
    attach(accessory(1, "Accepted"));
    attach(accessory(2, "Declined"));
    ASSERT_TRUE(waitForAlerts(2));
    // The alerts are told apart by the car's name in the header, so the test does not depend on
    // the order in which they appear.
    for (const auto &[id, dictionary] : alerts())
        answer(id,
               dictionary[kGNTUserNotificationAlertHeaderKey].textOr().find("Accepted") != std::string::npos
                   ? kGNTUserNotificationDefaultResponse
                   : kGNTUserNotificationAlternateResponse);
    ASSERT_TRUE(waitForApprovals(0));
    EXPECT_TRUE(env_.log().contains("alert accepted"));
    EXPECT_TRUE(env_.log().contains("alert declined"));
    auto accepted = storedWithSerial(1);
    auto declined = storedWithSerial(2);
    ASSERT_TRUE(accepted && declined);
    EXPECT_EQ(accepted->pairingStatus, 2);
    EXPECT_EQ(accepted->vehicleName, "Accepted");
    EXPECT_TRUE(pairings().contains(accepted->identifier.uuidString()));
    EXPECT_EQ(declined->pairingStatus, 1);
    EXPECT_FALSE(MVKMotraviaServiceAgent::isVehicleActionable(*declined));
    // The declined car is stored as well, with status 1, so both decisions are on record when the
    // cars attach again below.
    EXPECT_EQ(keychainItemCount(), 2u);
    EXPECT_FALSE(bulletinUp());
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
    // Decided cars are not asked about again.
    attach(accessory(1));
    attach(accessory(2));
    EXPECT_EQ(alerts().size(), 0u);
}

TEST_F(ApprovalsTest, ADisconnectCancelsItsAlertAndTheBulletinStaysUntilTheLastEnds) {
    attach(accessory(1));
    attach(accessory(2));
    ASSERT_TRUE(waitForAlerts(2));
    // Two alerts count as two presentations of the bulletin, which must stay up while one of them
    // is left.
    EXPECT_EQ(agent().bulletinProvider().presentationCount(), 2);
    agent().dismissApprovalAlertForVehicleAccessory(accessory(1));
    ASSERT_TRUE(waitForApprovals(1));
    EXPECT_TRUE(env_.log().contains("alert cancelled"));
    // Cancelling is no decision: unlike declining, it stores nothing, so the car is still
    // undecided at the next attach.
    EXPECT_FALSE(storedWithSerial(1));
    EXPECT_TRUE(bulletinUp());
    // Car 1's alert is gone, so the front one is car 2's.
    answer(alerts().front().first, kGNTUserNotificationDefaultResponse);
    ASSERT_TRUE(waitForApprovals(0));
    EXPECT_FALSE(bulletinUp());
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
    // A cancelled car is asked about again at the next attach.
    attach(accessory(1));
    EXPECT_TRUE(waitForAlerts(1));
}

TEST_F(ApprovalsTest, TurningTheFeatureOffCancelsEveryAlertAndOnAsksAgain) {
    // Both cars are attached at the accessory manager, so that they can be found again when the
    // feature is turned back on.
    ASSERT_TRUE(Motravia::MVKVehicleAccessoryManager::attach(accessory(1)).ok());
    ASSERT_TRUE(Motravia::MVKVehicleAccessoryManager::attach(accessory(2)).ok());
    agent().handleMotrelAttached();
    ASSERT_TRUE(waitForAlerts(2));
    ASSERT_TRUE(Motravia::MVKMotrelPreferences::setMotrelAllowed(false).ok());
    ASSERT_TRUE(waitForApprovals(0));
    EXPECT_EQ(alerts().size(), 0u);
    attach(accessory(1));
    EXPECT_TRUE(env_.log().contains("Motrel is not available"));
    EXPECT_EQ(alerts().size(), 0u);
    ASSERT_TRUE(Motravia::MVKMotrelPreferences::setMotrelAllowed(true).ok());
    // Two alerts are expected although neither car is attached again after the switch.
    EXPECT_TRUE(waitForAlerts(2));
}

TEST_F(ApprovalsTest, TheAccessoryManagerDrivesAttachUpdateAndDisconnect) {
    stored(3, Motravia::kMVKPairingStatusApproved);
    // Called for its effect alone, before any car attaches: from here on the accessory manager's
    // events, not the test, must reach the agent.
    agent();
    MVKVehicleAccessory renamed = accessory(3, "Renamed");
    ASSERT_TRUE(Motravia::MVKVehicleAccessoryManager::attach(accessory(1)).ok());
    ASSERT_TRUE(waitForAlerts(1));
    // Car 3 is already approved, so it needs no alert; the update with the new name must reach its
    // stored record.
    ASSERT_TRUE(Motravia::MVKVehicleAccessoryManager::attach(accessory(3, "Car 3")).ok());
    ASSERT_TRUE(Motravia::MVKVehicleAccessoryManager::update(renamed).ok());
    EXPECT_TRUE(
        pumpUntil([&] { return storedWithSerial(3) && storedWithSerial(3)->vehicleName == "Renamed"; }));
    // Car 1's alert is still open here, so the detach must end its approval and leave the car
    // unstored.
    EXPECT_TRUE(Motravia::MVKVehicleAccessoryManager::detach(accessory(1)));
    EXPECT_TRUE(waitForApprovals(0));
    EXPECT_FALSE(storedWithSerial(1));
}

TEST_F(ApprovalsTest, HeadersFollowTheAttachmentAndTheName) {
    // The first case has a name and expects the wireless message; the second has no name and
    // expects the generic title.
    struct Case {
        MVKVehicleAccessory accessory;
        std::string header, message, accept;
    } cases[] = {
        {accessory(1, "Roadster", true), Motravia::MVKLocalizedStringForKey("USE_MOTREL_ALERT_TITLE"),
         "USE_MOTREL_ALERT_MESSAGE_WIRELESS_HALVET", "USE_MOTREL_ALERT_ACCEPT"},
        {accessory(2, std::nullopt, false),
         Motravia::MVKLocalizedStringForKey("REMEMBER_MOTREL_ALERT_TITLE_GENERIC"),
         "REMEMBER_MOTREL_ALERT_MESSAGE_HALVET", "REMEMBER_MOTREL_ALERT_ACCEPT"},
    };
    for (const auto &c : cases) {
        Value d = MVKOutstandingVehicleApproval::alertDictionary(c.accessory);
        std::string expected = c.header;
        // The title's placeholder is two characters long and stands for the name; a title without
        // it is compared as it is.
        if (auto at = expected.find("%@"); at != std::string::npos)
            expected.replace(at, 2, "Roadster");
        EXPECT_EQ(d[kGNTUserNotificationAlertHeaderKey].textOr(), expected);
        EXPECT_EQ(d[Gantrey::kGNTUserNotificationAlertMessageKey].textOr(),
                  Motravia::MVKLocalizedStringForKey(c.message));
        EXPECT_EQ(d[Gantrey::kGNTUserNotificationDefaultButtonTitleKey].textOr(),
                  Motravia::MVKLocalizedStringForKey(c.accept));
        EXPECT_EQ(d[Gantrey::GNTUserNotificationDismissOnLock].asBool(), false);
        EXPECT_EQ(d[Gantrey::GNTUserNotificationDontDismissOnUnlock].asBool(), true);
    }
}

TEST_F(ApprovalsTest, AnAlertThatCannotBeMadeLeavesNoApprovalBulletinOrTransaction) {
    // With gantreyd_ gone before the attach, the alert cannot be made, and the agent must be left
    // as if the car had never attached.
    gantreyd_.reset();
    attach(accessory(1));
    EXPECT_EQ(agent().outstandingApprovalCount(), 0u);
    EXPECT_FALSE(bulletinUp());
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
}

TEST_F(ApprovalsTest, BeforeTheFirstUnlockNobodyIsAsked) {
    // The availability is remembered for the process; without the reset the agent could go on with
    // an answer from before the reboot.
    motraviad::testkit::reset();
    ASSERT_TRUE(Dormath::control::reboot().ok());
    attach(accessory(1));
    EXPECT_EQ(alerts().size(), 0u);
    EXPECT_EQ(agent().outstandingApprovalCount(), 0u);
}

} // namespace
} // namespace motraviad_test
