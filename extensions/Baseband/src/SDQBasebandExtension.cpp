// Baseband's dump request and its grouping of the dump files.
#include <Baseband/SDQBasebandExtension.h>

#include <ExtensionsCommon/internal_install_gate.h>

#include <Sondex/log_mover.h>
#include <Telwick/telephony.h>

#include <foundation/regex.h>

#include <algorithm>
#include <map>

namespace {

// Asks the telephony service for a dump, waits a fixed time, has the system logs moved and returns
// the newest group of files. A file belongs to the group whose name the pattern cuts from its
// path. The names start alike and go from year to second, so with numbers of fixed width their
// order as text is their order in time.
constexpr const char *kGroupPattern =
    ".*(log-bb-[0-9\\-]+-[0-9\\-]+-[0-9\\-]+-[0-9\\-]+-[0-9\\-]+-[0-9\\-]+)-.*";

} // namespace

std::shared_ptr<SDQBasebandExtension> SDQBasebandExtension::make() {
    auto extension = std::make_shared<SDQBasebandExtension>();
    extension->setLoggingConsent(false);
    extension->setAllowUserAttachmentSelection(true);
    extension->setCanGenerateNewAttachment(true);
    extension->setBasebandRootURL(
        platform::URL::fileURL("/var/mobile/Library/Logs/Faultledger/Baseband", true));
    return extension;
}

bool SDQBasebandExtension::isLoggingEnabled() { return SDQInternalInstallGate(); }

std::optional<std::string> SDQBasebandExtension::groupNameForURL(const platform::URL &url) {
    // Compiled once, at the first call, and kept for the life of the process. If that fails the
    // pointer is null and no path has a group.
    static const auto *expression = [] {
        auto compiled = platform::Regex::compile(kGroupPattern, platform::kRegexCaseInsensitive);
        return compiled.ok() ? new platform::Regex(std::move(compiled).value()) : nullptr;
    }();
    std::string path = url.path();
    // A stats file carries the same stamp and would match, so it is turned away first.
    if (!expression || path.find("stats.plist") != std::string::npos)
        return std::nullopt;
    auto match = expression->firstMatch(path);
    // The first text is the whole match and the second the captured name.
    if (!match.ok() || !*match || (*match)->texts.size() < 2 || (*match)->texts[1].empty())
        return std::nullopt;
    return (*match)->texts[1];
}

SDQAttachmentArray SDQBasebandExtension::attachmentList() {
    SDQLogMover::moveSystemLogsWithExtensions(std::nullopt);
    std::map<std::string, std::vector<SDQAttachmentItemRef>> groups;
    for (const auto &item : filesInDir(basebandRootURL_, std::nullopt, std::nullopt))
        if (auto name = groupNameForURL(item->path))
            groups[*name].push_back(item);
    SDQAttachmentArray out;
    // The map holds the names in ascending order: newest first is that order reversed.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it)
        out.emplace_back(SDQAttachmentGroup::createWithName(it->first, basebandRootURL_, it->second));
    return out;
}

SDQAttachmentArray SDQBasebandExtension::attachmentsWithParams(const platform::Value &) {
    // Without a connection only the request is left out: the wait and the listing still follow, so
    // an older group can be returned.
    if (auto connection = Telwick::ServerConnection::create()) {
        (void)connection->dumpBasebandState("Pellory Compose dumping");
        connection->release();
    }
    platform::Clock::sleepFor(kSDQBasebandDumpWait);
    SDQLogMover::moveSystemLogsWithExtensions(std::nullopt);
    SDQAttachmentArray groups = attachmentList();
    if (groups.empty())
        return {};
    return {groups.front()};
}
