// The bulletin: present counts up, the matching last dismiss withdraws it.
#include <motraviad/bulletin_provider.h>

#include <Motravia/resources.h>

#include <foundation/uuid.h>

namespace motraviad {

using namespace Pinwell;

std::shared_ptr<MVKBulletinDataProvider> MVKBulletinDataProvider::create() {
    auto provider = std::make_shared<MVKBulletinDataProvider>();
    provider->connection_ =
        PNWDataProviderConnection::create(kMVKBulletinServiceName, platform::Queue::main());
    provider->providerProxy_ = provider->connection_->addDataProvider(provider);
    return provider;
}

void MVKBulletinDataProvider::presentBulletin() {
    if (presentationCount_ > 0) {
        ++presentationCount_;
        return;
    }
    PNWBulletinRequest bulletin;
    bulletin.recordID = platform::UUID::random().uuidString();
    bulletin.publisherBulletinID = platform::UUID::random().uuidString();
    bulletin.sectionID = kMVKBulletinSectionID;
    bulletin.title = Motravia::MVKLocalizedStringForKey("MOTREL_LOCKSCREEN_TITLE");
    bulletin.message = Motravia::MVKLocalizedStringForKey("MOTREL_LOCKSCREEN_MESSAGE_HALVET");
    bulletin.clearable = false;
    active_ = bulletin;
    if (providerProxy_)
        providerProxy_->addBulletin(bulletin, kPNWDestinationLockScreen);
    presentationCount_ = 1;
}

void MVKBulletinDataProvider::dismissBulletin() {
    const int32_t count = presentationCount_;
    presentationCount_ = count - 1;
    if (count > 1)
        return;
    if (active_ && providerProxy_)
        providerProxy_->withdrawBulletinRequestsWithRecordID(active_->recordID);
    active_.reset();
}

void MVKBulletinDataProvider::invalidate() {
    if (!connection_)
        return;
    connection_->removeDataProviderWithSectionID(kMVKBulletinSectionID);
    connection_->invalidate();
}

std::string MVKBulletinDataProvider::sectionIdentifier() const { return kMVKBulletinSectionID; }

PNWSectionInfo MVKBulletinDataProvider::defaultSectionInfo() const {
    PNWSectionInfo info;
    info.sectionID = kMVKBulletinSectionID;
    info.suppressFromSettings = true;
    info.showsOnExternalDevices = false;
    info.showsInLockScreen = true;
    info.showsInNotificationCenter = false;
    info.enabled = true;
    return info;
}

std::string MVKBulletinDataProvider::sectionDisplayName() const {
    return Motravia::MVKLocalizedStringForKey("MOTREL_LOCKSCREEN_TITLE");
}

PNWSectionIcon MVKBulletinDataProvider::sectionIcon() const {
    PNWSectionIcon icon;
    icon.variants.push_back(
        {0, Motravia::MVKImageNamed("MotrelNotificationIcon").value_or(platform::Data{}), true});
    return icon;
}

std::vector<PNWSortDescriptor> MVKBulletinDataProvider::sortDescriptors() const { return {{"date", false}}; }

std::vector<PNWBulletinRequest>
MVKBulletinDataProvider::bulletinsWithRequestParameters(const PNWBulletinRequestParameters &parameters,
                                                        const std::optional<platform::Date> &) const {
    if (parameters.publisherDestination == kPNWDestinationLockScreen && active_)
        return {*active_};
    return {};
}

void MVKBulletinDataProvider::handleBulletinActionResponse(const platform::Value &response) {
    Motravia::MVKLog("bulletin action: " + response.description());
}

} // namespace motraviad
