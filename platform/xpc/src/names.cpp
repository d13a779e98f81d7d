// Service names and the service folder under the device root.
#include <xpc/names.h>

#include "root.h"

#include <foundation/device_root.h>

#include <cerrno>
#include <filesystem>

namespace platform::xpc {

// Checks service names and maps device paths to host paths, creating the service folder when asked
// for it. A valid name has 1 to kMaximumNameLength ASCII letters, digits, dots, underscores or
// hyphens and no leading dot, so it can hold no slash and can't be "..".
bool isValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > kMaximumNameLength || name.front() == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

namespace detail {
// Any failure becomes an empty string, so the reason is lost to the caller.
std::string hostPath(std::string_view devicePath) {
    auto path = device::hostPath(devicePath);
    return path.ok() ? std::move(path).value() : std::string();
}
} // namespace detail

Result<std::string> serviceDirectory() {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath("/run/xpc"));
    std::filesystem::path dir = host;
    std::error_code ec;
    // A folder that already exists leaves ec clear, so repeated calls succeed.
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return Error::posix(ec.value(), "create " + dir.string());
    return dir.string();
}

} // namespace platform::xpc
