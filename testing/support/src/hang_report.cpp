/*
 * Checks a hang report's file name and text, returning the first mismatch as a sentence, or an
 * empty string when all checks pass. The first line is parsed as JSON, then compared as raw text,
 * before the body's labels are sought.
 */
#include <testing/hang_report.h>

#include <foundation/json.h>

#include <regex>

namespace testing_support {

std::string checkHangReport(const std::string &text, const std::string &fileName) {
    if (!fileName.empty()) {
        // regex_match must cover the whole name: "stacks-hang-1.ips" satisfies both patterns,
        // "hang-1.ips" fails the first.
        if (!std::regex_match(fileName, std::regex(".*-hang-.*ips")))
            return "the hang-report extension does not select " + fileName;
        if (!std::regex_match(fileName, std::regex("stacks.*\\.(plist|log|ips).*")))
            return "the stack-snapshot extension does not select " + fileName;
    }
    auto end = text.find('\n');
    if (end == std::string::npos || end >= 1024)
        return "the first line does not end within 1024 bytes";
    auto line = platform::json::read(std::string_view(text).substr(0, end));
    if (!line.ok() || !line->isDictionary())
        return "the first line is no JSON object: " + text.substr(0, end);
    if ((*line)["bug_type"].textOr() != "188" || !(*line)["bug_type"].isText())
        return "the first line's bug_type is not \"188\": " + text.substr(0, end);
    if (!(*line)["os_version"].isText())
        return "the first line has no os_version: " + text.substr(0, end);
    // Both keys are known to be present here, so a size of 2 rules out others.
    if (line->asDictionary()->size() != 2)
        return "the first line has members besides bug_type and os_version: " + text.substr(0, end);
    // Checked on the raw bytes, because the lookups above do not depend on member order or
    // spacing.
    const std::string order = "{\"bug_type\":\"188\",\"os_version\":\"";
    if (text.compare(0, order.size(), order) != 0)
        return "the first line's members are not in order: " + text.substr(0, end);
    // The leading newline ties each label to the start of a line; label + 1 drops it from the
    // message.
    for (const char *label :
         {"\nIncident Identifier: ", "\nHardware Model:      ", "\nOS Version:          ",
          "\nDate:                ", "\nException Code:      ", "\nReason:              "})
        if (text.find(label) == std::string::npos)
            return std::string("no line ") + (label + 1);
    return {};
}

} // namespace testing_support
