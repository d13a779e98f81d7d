/*
 * Gives the fixed path of the caches folder and of the regional resources below it, without
 * checking or creating either.
 */
#include <Skorvath/resource_folders.h>

namespace {
constexpr const char *kCachesFolder = "/var/mobile/Library/Caches/com.corvane.Skorvath";
} // namespace

std::string SKVResourceCachesDirectory() { return kCachesFolder; }

std::string SKVRegionalResourcesDirectory() { return std::string(kCachesFolder) + "/RegionalResources"; }
