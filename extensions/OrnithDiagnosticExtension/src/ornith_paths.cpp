#include <OrnithDiagnosticExtension/ornith_paths.h>

#include <Helmkit/shared_resources.h>
#include <appregistry/registry.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

namespace {

constexpr size_t kContainerBuffer = 1024;

} // namespace

OrnithPaths OrnithComputePaths() {
    OrnithPaths paths;
    if (auto own = appregistry::Registry::extension(kOrnithExtensionIdentifier);
        own && own->dataContainer && !own->dataContainer->empty() &&
        own->dataContainer->size() < kContainerBuffer) {
        paths.container = own->dataContainer;
        paths.containered = true;
    } else if (auto browser = appregistry::Registry::application(kOrnithBrowserIdentifier);
               browser && browser->installed() && browser->dataContainer &&
               !browser->dataContainer->empty()) {
        paths.container = browser->dataContainer;
    }
    paths.library = paths.container ? *paths.container + "/Library" : OrnithNonContaineredLibraryPath();
    if (paths.containered || !paths.container)
        paths.preferencesDomain = kOrnithBrowserIdentifier;
    else
        paths.preferencesDomain = *paths.container + "/Library/Preferences/" + kOrnithBrowserIdentifier;
    if (paths.container)
        paths.temporary = *paths.container + "/tmp";
    return paths;
}

const OrnithPaths &OrnithPathsOnce() {
    static const OrnithPaths paths = OrnithComputePaths();
    return paths;
}

std::optional<std::string> OrnithContainerPath() { return OrnithPathsOnce().container; }
std::string OrnithLibraryPath() { return OrnithPathsOnce().library; }
std::string OrnithNonContaineredLibraryPath() { return Helmkit::sharedResourcesDirectory() + "/Library"; }
std::string OrnithPreferencesDomain() { return OrnithPathsOnce().preferencesDomain; }
std::optional<std::string> OrnithTemporaryDirectoryPath() { return OrnithPathsOnce().temporary; }

std::string OrnithSettingsDirectoryPath() {
    static const std::string settings = [] {
        std::string path = OrnithLibraryPath() + "/Ornith";
        (void)platform::files::createFolder(path, true);
        return path;
    }();
    return settings;
}

std::optional<std::string> OrnithSavedStatePath() {
    auto resolved = platform::device::canonicalPath(OrnithSettingsDirectoryPath() + "/SuspendState.plist");
    if (!resolved.ok())
        return std::nullopt;
    return *resolved;
}
