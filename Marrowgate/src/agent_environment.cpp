// The agent's platform answers, on the foundation's device root, files and system log.
#include <Marrowgate/agent_environment.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/process.h>

namespace Marrowgate {

// Turns the foundation's result objects into plain optionals and strings, so a failed lookup
// reaches the caller as nullopt and its error text is dropped. Paths come in a device form and a
// host form; the support folder is handed out in the host form, which the index needs for its
// POSIX and SQLite calls.
std::optional<std::string> applicationSupportFolder() {
    auto folder = platform::files::applicationSupportFolder();
    if (!folder.ok())
        return std::nullopt;
    auto host = platform::device::hostPath(*folder);
    if (!host.ok())
        return std::nullopt;
    return *host;
}

std::optional<std::string> hostPathFor(const std::string &devicePath) {
    auto host = platform::device::hostPath(devicePath);
    if (!host.ok())
        return std::nullopt;
    return *host;
}

std::optional<std::string> devicePathFor(const std::string &hostPath) {
    auto path = platform::device::devicePath(hostPath);
    if (!path.ok())
        return std::nullopt;
    return *path;
}

std::string canonicalDevicePath(const std::string &devicePath) {
    auto canonical = platform::device::canonicalPath(devicePath);
    // On failure the input comes back unchanged, so a caller cannot tell it from a path that was
    // already canonical.
    return canonical.ok() ? *canonical : devicePath;
}

void systemLogError(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Error, platform::process::programName(), text);
}

} // namespace Marrowgate
