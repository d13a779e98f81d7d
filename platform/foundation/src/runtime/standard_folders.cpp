// The standard folders of the current account, as device paths.
#include <foundation/files.h>

#include <foundation/path.h>
#include <foundation/process.h>

namespace platform::files {

namespace {
constexpr const char *kFallbackHome = "/var/mobile";
}

// The fallback serves both a user without an account entry and an entry whose home field is empty.
std::string homeFolder() {
    auto account = process::currentAccount();
    return account && !account->home.empty() ? account->home : kFallbackHome;
}

std::string libraryFolder() { return appendingPathComponent(homeFolder(), "Library"); }
std::string documentsFolder() { return appendingPathComponent(homeFolder(), "Documents"); }
std::string cachesFolder() { return appendingPathComponent(libraryFolder(), "Caches"); }
std::string temporaryFolder() { return "/tmp"; }

// Unlike its neighbours, which only build a path, this one creates the folder and so can fail.
Result<std::string> applicationSupportFolder() {
    std::string path = appendingPathComponent(libraryFolder(), "Application Support");
    PLATFORM_TRY(createFolder(path));
    return path;
}

std::string expandingTilde(std::string_view path) {
    if (path == "~")
        return homeFolder();
    // Dropping just the tilde keeps the slash: "~/x" becomes "/var/mobile/x" for that home.
    // "~name/x" is returned unchanged.
    if (path.rfind("~/", 0) == 0)
        return homeFolder() + std::string(path.substr(1));
    return std::string(path);
}

} // namespace platform::files
