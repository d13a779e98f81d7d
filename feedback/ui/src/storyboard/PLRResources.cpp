/*
 * Picks the resources directory: the installed bundle if it holds an Info.plist, then
 * "PlumoraResources" beside the executable, and last the path compiled in, which is returned
 * without a check.
 */
#include "storyboard/PLRResources.h"

#include <foundation/device_root.h>

#include <filesystem>

std::string PLRResourcesDirectoryForExecutable(const std::string &executablePath) {
    std::error_code error;
    if (auto installed = platform::device::hostPath(kPLRInstalledBundleDevicePath);
        installed.ok() &&
        std::filesystem::is_regular_file(std::filesystem::path(*installed) / "Info.plist", error))
        return *installed;
    auto beside = std::filesystem::path(executablePath).parent_path() / "PlumoraResources";
    if (!executablePath.empty() && std::filesystem::is_directory(beside, error))
        return beside.string();
    return PLUMORA_RESOURCES_DIR;
}
