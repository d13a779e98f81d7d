// The lock-screen bulletin shown while at least one car waits for an answer: one section, at most
// one bulletin, and a count of the approvals that want it. Main queue only.
#pragma once

#include <Pinwell/bulletin.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace motraviad {

inline constexpr const char *kMVKBulletinServiceName = "com.corvane.motravia.bulletins";
inline constexpr const char *kMVKBulletinSectionID = "com.corvane.Motrel";

class MVKBulletinDataProvider : public Pinwell::PNWRemoteDataProvider,
                                public std::enable_shared_from_this<MVKBulletinDataProvider> {
public:
    // Connects to the bulletin service on the main queue and adds itself as its provider.
    static std::shared_ptr<MVKBulletinDataProvider> create();

    void presentBulletin();
    void dismissBulletin();
    void invalidate();
    int32_t presentationCount() const { return presentationCount_; }
    const std::optional<Pinwell::PNWBulletinRequest> &activeBulletinRequest() const { return active_; }

    std::string sectionIdentifier() const override;
    Pinwell::PNWSectionInfo defaultSectionInfo() const override;
    std::string sectionDisplayName() const override;
    Pinwell::PNWSectionIcon sectionIcon() const override;
    std::vector<Pinwell::PNWSortDescriptor> sortDescriptors() const override;
    std::vector<Pinwell::PNWBulletinRequest>
    bulletinsWithRequestParameters(const Pinwell::PNWBulletinRequestParameters &parameters,
                                   const std::optional<platform::Date> &lastCleared) const override;
    void handleBulletinActionResponse(const platform::Value &response) override;

private:
    std::shared_ptr<Pinwell::PNWDataProviderConnection> connection_;
    std::shared_ptr<Pinwell::PNWDataProviderProxy> providerProxy_;
    std::optional<Pinwell::PNWBulletinRequest> active_;
    int32_t presentationCount_ = 0;
};

} // namespace motraviad
