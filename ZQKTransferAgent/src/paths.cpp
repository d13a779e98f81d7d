/*
 * Resolves device paths to real ones, following symbolic links, and passes failures back as
 * errors. resolvedTargetPath reuses resolvedDevicePath for the folder alone, because realpath
 * fails on a file that does not exist.
 */
#include <ZQKTransferAgent/paths.h>

#include <foundation/device_root.h>
#include <foundation/path.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zqkagent {

platform::Result<std::string> resolvedDevicePath(std::string_view path) {
    auto host = platform::device::hostPath(path);
    if (!host.ok())
        return host.error();
    char resolved[PATH_MAX];
    if (!::realpath(host->c_str(), resolved))
        return platform::Error::posix(errno, path);
    // Refuses a resolution that left the root (EXDEV).
    return platform::device::devicePath(resolved);
}

platform::Result<std::string> resolvedTargetPath(std::string_view path) {
    const std::string name = platform::lastPathComponent(path);
    // The name is added back unresolved, so "." and ".." are refused here, as is a bare "a.txt",
    // which names no folder to resolve.
    if (name.empty() || name == "." || name == ".." || path.find('/') == std::string_view::npos)
        return platform::Error::posix(EINVAL, path);
    auto folder = resolvedDevicePath(platform::deletingLastPathComponent(path));
    if (!folder.ok())
        return folder.error();
    return platform::appendingPathComponent(*folder, name);
}

} // namespace zqkagent
