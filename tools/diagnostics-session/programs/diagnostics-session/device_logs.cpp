/*
 * Checks a host folder against a fixed table of log names, then copies the logs it finds to their
 * device paths under the device root. The whole folder is checked before the first copy, so an
 * unknown entry stops the install with nothing written. Both steps return false and leave the
 * reason in the caller's string.
 */
#include "device_logs.h"

#include <VKRLogUtilities.h>

#include <Tallyhold/power_log.h>

#include <foundation/device_root.h>

#include <filesystem>
#include <string_view>

namespace diagnostics_session {
namespace {

namespace fs = std::filesystem;

// The folder flag decides both which type of entry is accepted and which directory is created
// before copying.
struct LogKind {
    const char *name; // in the host folder
    const char *devicePath;
    bool folder;
};

constexpr LogKind kKinds[] = {
    {"general.log", Diagnostics::kVKRSystemGeneralLog, false},
    {"mobile-general.log", Diagnostics::kVKRMobileGeneralLog, false},
    {"QuorvelEvents", Diagnostics::kVKRQuorvelEventsLog, false},
    {"powerlogs", Diagnostics::kVKRPowerLogArchives, true},
    {"powerlog.db", Tallyhold::powerlog::kPowerLogStorePath, false},
};

const LogKind *kindNamed(std::string_view name) {
    for (const auto &kind : kKinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

} // namespace

// An empty folder passes. why must point to a string, as it is written without a test.
bool checkDeviceLogs(const std::string &hostFolder, std::string *why) {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(hostFolder, error)) {
        const std::string name = entry.path().filename().string();
        const LogKind *kind = kindNamed(name);
        const bool isFolder = entry.is_directory(error);
        // Name and type must both match: a plain file called "powerlogs" is refused, and so is a
        // directory called "general.log".
        if (!kind || kind->folder != isFolder || (!isFolder && !entry.is_regular_file(error))) {
            *why = name + " is no device log (general.log, mobile-general.log, QuorvelEvents, "
                          "powerlogs/, powerlog.db)";
            return false;
        }
    }
    // A folder that cannot be opened gives an empty iteration, so its error surfaces here.
    if (error)
        *why = error.message();
    return !error;
}

bool installDeviceLogs(const std::string &hostFolder, std::string *why) {
    if (!checkDeviceLogs(hostFolder, why))
        return false;
    for (const auto &kind : kKinds) {
        const fs::path source = fs::path(hostFolder) / kind.name;
        std::error_code error;
        if (!fs::exists(source, error))
            continue;
        std::string devicePath = kind.devicePath;
        // parent_path of "a/b/" is "a/b", not "a", so trailing slashes go first; a lone "/" is
        // kept.
        while (devicePath.size() > 1 && devicePath.back() == '/')
            devicePath.pop_back();
        auto target = platform::device::hostPath(devicePath);
        if (!target.ok()) {
            *why = devicePath + ": " + target.error().description();
            return false;
        }
        // A folder kind needs the target itself, so its contents merge into it; a file needs only
        // its parent.
        fs::create_directories(kind.folder ? fs::path(*target) : fs::path(*target).parent_path(), error);
        if (!error)
            fs::copy(source, *target, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                     error);
        // Kinds copied before a failure stay in place.
        if (error) {
            *why = std::string(kind.name) + " into " + devicePath + ": " + error.message();
            return false;
        }
    }
    return true;
}

} // namespace diagnostics_session
