// The lock-screen bulletin: counted presentations, new identifiers after a withdrawal, and the
// section's answers to the board.
#include "fixture.h"

#include <motraviad/bulletin_provider.h>

namespace motraviad_test {
namespace {

using namespace Pinwell;

// Drives one bulletin provider through presentations and dismissals and checks the result on the
// board itself, by listing what the lock-screen destination holds. The provider is made anew for
// each test, so its count starts from nothing. One test follows the count and the identifiers; the
// other puts the board's questions to the provider and ends by invalidating it.
class BulletinTest : public MotraviadTest {
protected:
    std::shared_ptr<MVKBulletinDataProvider> provider_ = MVKBulletinDataProvider::create();
    static std::vector<PNWBulletinRequest> lockScreen() {
        return PNWBulletinsForDestination(kPNWDestinationLockScreen);
    }
};

TEST_F(BulletinTest, PresentationsAreCountedAndANewOneHasNewIdentifiers) {
    provider_->presentBulletin();
    provider_->presentBulletin();
    // Two presentations less one dismissal leave a count of 1, so the bulletin is still up, and
    // the second presentation did not add another beside it.
    provider_->dismissBulletin();
    ASSERT_EQ(lockScreen().size(), 1u);
    // A copy is kept because its identifiers are compared after the bulletin has been withdrawn.
    const PNWBulletinRequest first = lockScreen().front();
    EXPECT_EQ(first.sectionID, "com.corvane.Motrel");
    EXPECT_EQ(first.title, Motravia::MVKLocalizedStringForKey("MOTREL_LOCKSCREEN_TITLE"));
    EXPECT_EQ(first.message, Motravia::MVKLocalizedStringForKey("MOTREL_LOCKSCREEN_MESSAGE_HALVET"));
    EXPECT_FALSE(first.clearable);
    provider_->dismissBulletin();
    EXPECT_TRUE(lockScreen().empty());
    provider_->presentBulletin();
    ASSERT_EQ(lockScreen().size(), 1u);
    EXPECT_NE(lockScreen().front().recordID, first.recordID);
    EXPECT_NE(lockScreen().front().publisherBulletinID, first.publisherBulletinID);
    auto history = PNWBoardHistory();
    // Three presentations and two dismissals give three entries, with the withdrawal between two
    // publications: a call that moves the count between 1 and 2 does not reach the board.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[1].action, "withdraw");
    EXPECT_EQ(history[1].recordID, first.recordID);
}

TEST_F(BulletinTest, TheSectionAnswersTheBoard) {
    EXPECT_TRUE(provider_->bulletinsWithRequestParameters({kPNWDestinationLockScreen}, std::nullopt).empty());
    provider_->presentBulletin();
    EXPECT_EQ(provider_->bulletinsWithRequestParameters({kPNWDestinationLockScreen}, std::nullopt).size(),
              1u);
    EXPECT_TRUE(
        provider_->bulletinsWithRequestParameters({kPNWDestinationNotificationCenter}, std::nullopt).empty());
    PNWSectionInfo info = provider_->defaultSectionInfo();
    EXPECT_TRUE(info.suppressFromSettings && info.showsInLockScreen && info.enabled);
    EXPECT_FALSE(info.showsOnExternalDevices || info.showsInNotificationCenter);
    ASSERT_EQ(provider_->sectionIcon().variants.size(), 1u);
    EXPECT_TRUE(provider_->sectionIcon().variants[0].precomposed);
    EXPECT_FALSE(provider_->sectionIcon().variants[0].imageData.empty());
    ASSERT_EQ(provider_->sortDescriptors().size(), 1u);
    EXPECT_EQ(provider_->sortDescriptors()[0].key, "date");
    EXPECT_FALSE(provider_->sortDescriptors()[0].ascending);
    EXPECT_FALSE(provider_->clearedInfoForBulletins({}, std::nullopt));
    provider_->handleBulletinActionResponse(Value("tapped"));
    EXPECT_TRUE(env_.log().contains("bulletin action: "));
    // An invalidated provider publishes nothing more.
    provider_->dismissBulletin();
    // The count is back at zero here, so the empty board below shows that the later presentation
    // was ignored.
    provider_->invalidate();
    provider_->presentBulletin();
    EXPECT_TRUE(PNWBulletinsForDestination(kPNWDestinationLockScreen).empty());
}

} // namespace
} // namespace motraviad_test
