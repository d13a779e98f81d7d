// The portal client behind the login manager's seam.
#include <PlumoraData/login_manager.h>
#include <PlumoraData/seed_portal_api.h>

namespace {

// Lets the login manager reach the seed portal through the small PLRLoginPortal interface. Each
// override passes its arguments on unchanged, and the adapter shares ownership of the API, which
// therefore lives at least as long as the adapter. PLRLoginManager::make wraps the API and hands
// the result to the other make.
class SeedPortalLogin final : public PLRLoginPortal {
public:
    explicit SeedPortalLogin(std::shared_ptr<PLRSeedPortalAPI> api) : api_(std::move(api)) {}

    void seedPortalLoginWithDSCookie(const std::string &ssoToken, LoginHandler success,
                                     PLRErrorHandler error) override {
        api_->seedPortalLoginWithDSCookie(ssoToken, std::move(success), std::move(error));
    }
    void seedPortalLoginWithDeviceToken(const std::string &deviceToken, PLRDataHandler success,
                                        PLRErrorHandler error) override {
        api_->seedPortalLoginWithDeviceToken(deviceToken, std::move(success), std::move(error));
    }
    void replayBoxedRequest(const std::shared_ptr<PLRBoxedRequest> &box) override {
        api_->httpClient()->replayBoxedRequest(box);
    }
    std::optional<platform::URL> seedPortalURL() const override { return api_->seedPortalURL(); }

private:
    std::shared_ptr<PLRSeedPortalAPI> api_;
};

} // namespace

std::shared_ptr<PLRLoginPortal> PLRLoginPortalForAPI(std::shared_ptr<PLRSeedPortalAPI> api) {
    return std::make_shared<SeedPortalLogin>(std::move(api));
}

std::shared_ptr<PLRLoginManager> PLRLoginManager::make(std::shared_ptr<PLRSeedPortalAPI> api) {
    // The argument is now a PLRLoginPortal pointer, which picks the other overload, so this does
    // not call itself.
    return make(PLRLoginPortalForAPI(std::move(api)));
}
