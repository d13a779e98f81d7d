/*
 * Switches the network-extension log on or off through two preference keys and gathers the files
 * it leaves. Collecting first looks through the system crash-log folder to learn which file
 * extensions to ask for, then has the mover bring those logs to the user folder, and last lists
 * that folder. The point-to-point log is added from its own place without being moved.
 */
#include <VPN/SDQVPNExtension.h>

#include <ExtensionsCommon/crash_logs.h>

#include <Sondex/log_mover.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <algorithm>

namespace {

constexpr const char *kLogName = "com.corvane.networking.quenlow.log";
constexpr const char *kUserLogPattern = "com.corvane.networking.quenlow.log.*"; // the dots stay unescaped
constexpr const char *kPointToPointLog = "/var/log/ppp.log";

} // namespace

std::shared_ptr<SDQVPNExtension> SDQVPNExtension::make() {
    auto extension = std::make_shared<SDQVPNExtension>();
    extension->setLoggingConsent(false);
    extension->setAllowUserAttachmentSelection(false);
    extension->setCanGenerateNewAttachment(false);
    return extension;
}

bool SDQVPNExtension::isLoggingEnabled() {
    // A missing value, or one that does not read as a boolean, counts as off.
    auto value = domain_.value("LogToFile");
    return value && platform::preferences::readBoolean(*value).value_or(false);
}

void SDQVPNExtension::setLoggingEnabled(bool enabled, int64_t level) {
    platform::preferences::synchronize(domain_.domain());
    (void)platform::preferences::setValues(
        {{"LogToFile", platform::Value(enabled)}, {"LogLevel", platform::Value(level)}}, {},
        domain_.domain());
    platform::preferences::synchronize(domain_.domain());
}

SDQAttachmentArray SDQVPNExtension::attachmentsWithParams(const platform::Value &) {
    std::vector<std::string> extensions;
    // The true leaves hidden names out. If the folder cannot be listed, the set stays empty and
    // "log" is still asked for below.
    auto entries = platform::files::listFolder(kSDQSystemCrashLogFolder, true);
    if (entries.ok()) {
        // Sorted so that the mover's request has a steady order: logs ending in ".1" and ".0" give
        // "0", "1", then "log".
        std::sort(entries->begin(), entries->end());
        for (const auto &name : *entries) {
            platform::URL url = platform::URL::fileURL(std::string(kSDQSystemCrashLogFolder) + "/" + name);
            if (url.absoluteString().find(kLogName) == std::string::npos)
                continue;
            std::string extension = url.pathExtension();
            // The mover is asked by extension, so one that several files share is sent once.
            if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
                extensions.push_back(extension);
        }
    }
    // The unnumbered log has already added "log" if it was found above; the check keeps it from
    // being sent twice.
    if (std::find(extensions.begin(), extensions.end(), "log") == extensions.end())
        extensions.push_back("log");
    // Must come before the listing below, which would otherwise miss the logs still in the system
    // folder.
    SDQLogMover::moveSystemLogsWithExtensions(extensions);
    // In this pattern ".*" also matches nothing, so the name ending in plain ".log" is taken as
    // well as ".log.0".
    auto items = filesInDir(platform::URL::fileURL(kSDQUserCrashLogFolder, true),
                            std::string(kUserLogPattern), std::nullopt);
    if (platform::files::exists(kPointToPointLog))
        if (auto ppp = SDQAttachmentItem::newAttachmentWithPathURL(platform::URL::fileURL(kPointToPointLog)))
            items.push_back(ppp);
    return SDQAttachmentArrayOf(items);
}
