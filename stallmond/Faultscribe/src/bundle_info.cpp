// Bundle, store and beta information of the crashed executable: the bundle that holds it, then the
// application registry's record of that identifier (or of the extension's containing application).
#include <Faultscribe/crash_report.h>

#include <appregistry/registry.h>
#include <foundation/bundle.h>
#include <foundation/device_root.h>
#include <foundation/uuid.h>

namespace Faultscribe {

namespace {

// The bundle whose folder holds the executable (a device path), none when it is in no bundle.
std::shared_ptr<platform::Bundle> bundleOf(const std::string &executablePath) {
    auto slash = executablePath.rfind('/');
    if (executablePath.empty() || slash == std::string::npos || slash == 0)
        return nullptr;
    auto host = platform::device::hostPath(executablePath.substr(0, slash));
    if (!host.ok())
        return nullptr;
    auto bundle = platform::Bundle::atPath(*host);
    return bundle && bundle->bundleIdentifier() ? bundle : nullptr;
}

std::string textOf(const std::optional<platform::Value> &value) {
    return value && value->isText() ? value->textOr() : std::string();
}

} // namespace

void CrashReport::loadBundleInfo() {
    if (auto bundle = bundleOf(data_.executablePath)) {
        data_.bundleID = *bundle->bundleIdentifier();
        data_.bundleVersion = textOf(bundle->objectForInfoDictionaryKey("CFBundleVersion"));
        data_.shortVersion = textOf(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"));
    }
    data_.isFirstParty = true;
    if (data_.bundleID.empty())
        return;
    auto application = appregistry::Registry::application(data_.bundleID);
    if (!application || !application->hasBundleOnDisk()) {
        auto extension = appregistry::Registry::extension(data_.bundleID);
        application =
            extension ? appregistry::Registry::application(extension->containingApplication) : std::nullopt;
    }
    if (!application)
        return;
    data_.varnockID = application->storeItemIdentifier;
    if (auto vendor = platform::UUID::fromString(application->vendorIdentifier))
        data_.vendorID = vendor->bytes();
    data_.cohortID = application->storeCohort;
    data_.isFirstParty =
        application->applicationType == "System" || application->applicationType == "Internal";
    data_.isBeta = application->entitlements.contains("beta-reports-active");
}

} // namespace Faultscribe
