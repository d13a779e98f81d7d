// Ruinscroll's selection: by name pattern and age, then at most five logs per short name.
#include <Ruinscroll/SDQRuinscrollExtension.h>

#include <ExtensionsCommon/crash_logs.h>

#include <Sondex/log.h>

#include <foundation/clock.h>
#include <foundation/regex.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

constexpr const char *kExclusionWithoutName = "(SkarveEvent|ExcResource|Sandbox|stacks|log-aggregated).*";
constexpr const char *kExclusionWithName = "(SkarveEvent|Sandbox|stacks|log-aggregated).*";
constexpr const char *kMemoryKillPattern = "SkarveEvent.*\\.ips.*";
constexpr const char *kShortNamePattern = "([^_-]*)";

std::string pathList(const std::vector<SDQAttachmentItemRef> &items) {
    std::string text = "(";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + items[i]->devicePath();
    return text + ")";
}

// Appends the items whose paths are not in the answer yet: an answer names each file once.
void appendNew(std::vector<SDQAttachmentItemRef> &to, std::set<std::string> &seen,
               const std::vector<SDQAttachmentItemRef> &items) {
    for (const auto &item : items)
        if (seen.insert(item->devicePath()).second)
            to.push_back(item);
}

} // namespace

std::shared_ptr<SDQRuinscrollExtension> SDQRuinscrollExtension::make() {
    auto extension = std::make_shared<SDQRuinscrollExtension>();
    extension->setAllowUserAttachmentSelection(true);
    return extension;
}

std::vector<SDQAttachmentItemRef>
SDQRuinscrollExtension::_getAttachmentsWithDisplayName(const std::optional<std::string> &displayName) {
    std::optional<std::string> namePattern;
    if (displayName)
        namePattern = platform::Regex::escape(*displayName);
    const platform::URL folder = platform::URL::fileURL(kSDQUserCrashLogFolder, true);
    auto named = filesInDir(folder, SDQCrashLogMatchPattern(namePattern, _getHostname()),
                            std::string(displayName ? kExclusionWithName : kExclusionWithoutName));
    auto kills = filesInDir(folder, std::string(kMemoryKillPattern), std::nullopt);
    std::vector<SDQAttachmentItemRef> result;
    std::set<std::string> seen;
    if (displayName) {
        // Undated logs are never aged out.
        const platform::Date cutoff{platform::Clock::now().secondsSinceReferenceDate +
                                    SDQCrashLogCuttoffSeconds};
        std::vector<SDQAttachmentItemRef> recent;
        for (const auto &item : named)
            if (!item->modificationDate || *item->modificationDate >= cutoff)
                recent.push_back(item);
        appendNew(result, seen, recent);
    } else {
        appendNew(result, seen, named);
    }
    appendNew(result, seen, kills);
    SDQLog(kSDQLogDetail, "Crash log paths: %@", pathList(named));
    return result;
}

SDQAttachmentArray SDQRuinscrollExtension::attachmentList() {
    return SDQAttachmentArrayOf(_getAttachmentsWithDisplayName(std::nullopt));
}

SDQAttachmentArray SDQRuinscrollExtension::attachmentsWithParams(const platform::Value &params) {
    SDQLog(kSDQLogDetail, "Get attachments with params: %@", params.description());
    std::vector<SDQAttachmentItemRef> result;
    std::set<std::string> seen;
    for (const auto &name : SDQDisplayNames(params))
        appendNew(result, seen, _getAttachmentsWithDisplayName(name));
    if (result.empty())
        appendNew(result, seen, _getAttachmentsWithDisplayName(std::nullopt));

    // Newest first by creation date; undated files last, in the order they were collected.
    std::vector<SDQAttachmentItemRef> byAge = result;
    std::stable_sort(byAge.begin(), byAge.end(), [](const auto &a, const auto &b) {
        if (!a->creationDate || !b->creationDate)
            return a->creationDate.has_value() && !b->creationDate.has_value();
        return *a->creationDate > *b->creationDate;
    });
    std::map<std::string, int> perApplication;
    std::set<std::string> removed;
    for (const auto &item : byAge) {
        std::string file = item->path.lastPathComponent();
        if (++perApplication[getShortname(file)] > SDQMaxRuinscrollPerApp) {
            removed.insert(item->devicePath());
            SDQPlainLogf("Remove: %@", file);
        }
    }
    std::erase_if(result, [&](const auto &item) { return removed.count(item->devicePath()) > 0; });
    return SDQAttachmentArrayOf(result);
}

std::string SDQRuinscrollExtension::getShortname(const std::string &fileName) {
    static const auto *expression = [] {
        auto compiled = platform::Regex::compile(kShortNamePattern, platform::kRegexCaseInsensitive);
        return compiled.ok() ? new platform::Regex(std::move(compiled).value()) : nullptr;
    }();
    if (!expression)
        return fileName;
    auto match = expression->firstMatch(fileName);
    if (!match.ok() || !*match)
        return fileName;
    return (*match)->text();
}
