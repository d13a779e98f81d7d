// The bulletin board: adds and withdrawals by record, destinations, and providers that are gone.
#include <Pinwell/bulletin.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using namespace Pinwell;

// A minimal provider: only its section matters to the connection, which reads it once when the
// provider is added.
class Provider : public PNWRemoteDataProvider {
public:
    explicit Provider(std::string section) : section_(std::move(section)) {}
    std::string sectionIdentifier() const override { return section_; }
    PNWSectionInfo defaultSectionInfo() const override { return {}; }
    std::string sectionDisplayName() const override { return section_; }
    PNWSectionIcon sectionIcon() const override { return {}; }
    std::vector<PNWSortDescriptor> sortDescriptors() const override { return {}; }
    std::vector<PNWBulletinRequest>
    bulletinsWithRequestParameters(const PNWBulletinRequestParameters &,
                                   const std::optional<platform::Date> &) const override {
        return {};
    }

private:
    std::string section_;
};

PNWBulletinRequest bulletin(std::string record, std::string section) {
    PNWBulletinRequest b;
    b.recordID = std::move(record);
    b.sectionID = std::move(section);
    b.title = "T";
    return b;
}

class PinwellTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(PinwellTest, TheBoardKeepsBulletinsByDestinationAndWithdrawsBySectionAndRecord) {
    // The null queue makes the connection use the main queue.
    auto connection = PNWDataProviderConnection::create("svc", nullptr);
    // These locals own the providers for the whole test. The connection holds them weakly, so
    // passing temporaries would leave both proxies without a served section.
    auto one = std::make_shared<Provider>("one");
    auto two = std::make_shared<Provider>("two");
    auto proxyOne = connection->addDataProvider(one);
    auto proxyTwo = connection->addDataProvider(two);
    proxyOne->addBulletin(bulletin("r1", "one"), kPNWDestinationLockScreen);
    proxyTwo->addBulletin(bulletin("r2", "two"), kPNWDestinationNotificationCenter);
    EXPECT_EQ(PNWBulletinsForDestination(kPNWDestinationLockScreen).size(), 1u);
    // Each destination lists one bulletin although the board holds two, which shows that the query
    // filters by destination.
    EXPECT_EQ(PNWBulletinsForDestination(kPNWDestinationNotificationCenter).size(), 1u);
    // Another section cannot withdraw what is not its own.
    proxyTwo->withdrawBulletinRequestsWithRecordID("r1");
    EXPECT_EQ(PNWBulletinsForDestination(kPNWDestinationLockScreen).size(), 1u);
    proxyOne->withdrawBulletinRequestsWithRecordID("r1");
    EXPECT_TRUE(PNWBulletinsForDestination(kPNWDestinationLockScreen).empty());
    // Two adds and two withdrawals make four. The withdrawal of r1 by section two counts as well,
    // although it removed nothing.
    EXPECT_EQ(PNWBoardHistory().size(), 4u);

    // From here proxyTwo still reaches a live connection, but its section is no longer served, so
    // the add of r3 returns before the board is changed.
    connection->removeDataProviderWithSectionID("two");
    proxyTwo->addBulletin(bulletin("r3", "two"), kPNWDestinationLockScreen);
    EXPECT_TRUE(PNWBulletinsForDestination(kPNWDestinationLockScreen).empty());
    connection->invalidate();
    // An invalidated connection hands out no proxy, even for a provider it served before.
    EXPECT_FALSE(connection->addDataProvider(one));
    // Invalidation cleared section one too, so the older proxy is just as inert and r4 never
    // reaches the board.
    proxyOne->addBulletin(bulletin("r4", "one"), kPNWDestinationLockScreen);
    EXPECT_TRUE(PNWBulletinsForDestination(kPNWDestinationLockScreen).empty());
}

} // namespace
