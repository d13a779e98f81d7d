/*
 * Writes a plist to a device path with its folder at mode 0755 and the file at 0644, and reads one
 * back from a host path; the writer reports failure as false, the reader as a default value.
 */
#include <ProcessKit/device_files.h>

#include <ProcessKit/process.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <sys/stat.h>

namespace process_kit {

bool writeTrustedPlist(const std::string &devicePath, const platform::Value &value) {
    auto bytes = platform::plist::write(value, platform::plist::Format::XML);
    const std::string folder = devicePath.substr(0, devicePath.rfind('/'));
    if (!bytes.ok() || !platform::files::createFolder(folder, true, 0755).ok())
        return false;
    // A folder that was there already keeps the mode it had: made the launcher's way here.
    if (auto host = platform::device::hostPath(folder); host.ok())
        ::chmod(host->c_str(), 0755);
    return platform::files::writeAtomically(devicePath, *bytes, 0644).ok();
}

// Bytes that do not parse come back as a default Value, so a caller cannot tell why it got
// nothing.
platform::Value readPlist(const std::string &hostPath) {
    const std::string text = readAll(hostPath);
    auto value = platform::plist::readValue(platform::Data(text.begin(), text.end()));
    return value.ok() ? std::move(value).value() : platform::Value();
}

} // namespace process_kit
