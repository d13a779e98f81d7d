/*
 * Builds the pattern for crash-log file names and picks the usable display names out of the
 * request's parameters. The names come back as plain text, so a caller has to escape them before
 * passing one on as a pattern.
 */
#include <ExtensionsCommon/crash_logs.h>

#include <Sondex/log.h>
#include <Sondex/provider.h>

#include <foundation/regex.h>

std::string SDQCrashLogMatchPattern(const std::optional<std::string> &displayNamePattern,
                                    const std::string &hostName) {
    std::string host = platform::Regex::escape(hostName);
    if (!displayNamePattern)
        return ".*" + host + "\\.ips.*";
    return *displayNamePattern + ".*" + host + "\\.ips.*";
}

std::vector<std::string> SDQDisplayNames(const platform::Value &parameters) {
    std::vector<std::string> names;
    // A missing key is normal and gives no names silently; a value that is not an array is logged.
    const platform::Value *given = parameters.find(SDQExtensionAttachmentsParamDisplayNameKey);
    if (!given)
        return names;
    const platform::Value::Array *list = given->asArray();
    if (!list) {
        SDQLog(kSDQLogFailure, "Ignoring %@: not an array", SDQExtensionAttachmentsParamDisplayNameKey);
        return names;
    }
    size_t ignored = 0;
    for (const auto &entry : *list) {
        const std::string *name = entry.asText();
        // Size is in bytes, not characters. Once 32 names are kept, each further entry is counted
        // as ignored, so the log line tells the full number left out.
        if (!name || name->empty() || name->size() > kSDQMaximumDisplayNameBytes ||
            names.size() == kSDQMaximumDisplayNames) {
            ++ignored;
            continue;
        }
        names.push_back(*name);
    }
    if (ignored)
        SDQLog(kSDQLogFailure,
               "Ignoring %d of the display names: each is a text of 1 to %d bytes, at most %d",
               static_cast<int64_t>(ignored), static_cast<int64_t>(kSDQMaximumDisplayNameBytes),
               static_cast<int64_t>(kSDQMaximumDisplayNames));
    return names;
}
