// Fact files are the device's record files: one reader and one lock (devicestate's folder lock) for
// every service and tool that reads or edits them, so an edit by one never loses another's.
#include <Tessivo/fact_file.h>

#include <devicestate/record_file.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/folder_lock.h>
#include <foundation/path.h>

#include <cerrno>
#include <string>

namespace Tessivo {

namespace {

// Replaces or removes the file under the lock its editors take.
platform::Status underFolderLock(std::string_view devicePath, const std::function<platform::Status()> &step) {
    std::string folder = platform::deletingLastPathComponent(devicePath);
    if (folder.empty())
        folder = "/";
    PLATFORM_TRY(platform::files::createFolder(folder));
    PLATFORM_TRY_ASSIGN(std::string hostFolder, platform::device::hostPath(folder));
    platform::files::FolderLock lock(hostFolder);
    if (!lock.locked())
        return platform::Error::posix(errno, folder);
    return step();
}

} // namespace

std::optional<platform::Value::Dictionary> readFactFile(std::string_view devicePath) {
    return devicestate::read(devicePath);
}

platform::Status editFactFile(std::string_view devicePath,
                              const std::function<void(platform::Value::Dictionary &)> &change) {
    auto written = devicestate::update(devicePath, [&](platform::Value::Dictionary &entries) {
        change(entries);
        return true;
    });
    if (!written.ok())
        return written.error();
    return {};
}

platform::Status writeMalformedFactFile(std::string_view devicePath) {
    return underFolderLock(devicePath, [&] {
        return platform::files::writeAtomically(devicePath, std::string_view("<plist><dict><key>cut"));
    });
}

platform::Status removeFactFile(std::string_view devicePath) {
    return underFolderLock(devicePath, [&]() -> platform::Status {
        auto removed = platform::files::removeItem(devicePath);
        if (!removed.ok() && removed.error().code() == ENOENT)
            return {};
        return removed;
    });
}

} // namespace Tessivo
