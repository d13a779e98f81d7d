/*
 * Picks the resources folder: the installed one if it exists as a directory, otherwise the path
 * fixed at build time.
 */
#include "storyboard/PLRResources.h"

#include <filesystem>

std::string PLRResourcesDirectoryForExecutable(const std::string &executablePath) {
    std::error_code error;
    auto installed = std::filesystem::path(executablePath).parent_path() / "PlumoraResources";
    if (!executablePath.empty() && std::filesystem::is_directory(installed, error))
        return installed.string();
    return PLUMORA_RESOURCES_DIR;
}
