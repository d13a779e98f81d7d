// filesInDir and _getHostname of the provider base.
#include <Sondex/log.h>
#include <Sondex/provider.h>

#include "file_facts.h"

#include <foundation/device_root.h>
#include <foundation/process.h>
#include <foundation/regex.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The compiled pattern, or none when there is no pattern; false when it does not compile.
bool compile(const std::optional<std::string> &pattern, std::optional<platform::Regex> &out) {
    // No pattern is a success that leaves out empty, which the caller reads as no filter.
    if (!pattern)
        return true;
    auto compiled = platform::Regex::compile(*pattern, platform::kRegexCaseInsensitive);
    if (!compiled.ok()) {
        SDQLog(kSDQLogFailure, "filesInDir: %@", compiled.error().localizedDescription());
        return false;
    }
    out = std::move(compiled).value();
    return true;
}

// Whether the pattern matches at the start of the name; none when the match failed.
std::optional<bool> startsWithMatch(const platform::Regex &regex, const std::string &name) {
    // The match is tied to the start and ignores case: the pattern "log" takes "Log.txt" but not
    // "syslog".
    auto found = regex.prefixMatch(name);
    if (!found.ok()) {
        SDQLog(kSDQLogFailure, "filesInDir: %@", found.error().localizedDescription());
        return std::nullopt;
    }
    return found->has_value();
}

std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given and closedir closes it. Working on a
    // duplicate leaves the caller's descriptor open for reading the file facts afterwards.
    int copy = ::dup(folder);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        // When fdopendir fails it has not taken the duplicate over, so it is closed here.
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (dirent *entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // A name the file system says is no regular file can be left out before any match.
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG)
            continue;
        // Entries of unknown type stay in the list; filesInDir settles their kind later through
        // factsAt.
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

// Picks names first and reads file facts only for the chosen ones. The result is sorted by name
// and holds regular files only. A bad pattern, a folder that cannot be opened or a failed match
// gives an empty list, not an error.
std::vector<SDQAttachmentItemRef>
SDQExtensionProvider::filesInDir(const platform::URL &folder, const std::optional<std::string> &match,
                                 const std::optional<std::string> &exclude) const {
    std::optional<platform::Regex> matching, excluding;
    if (!compile(match, matching) || !compile(exclude, excluding))
        return {};
    std::string base = folder.path();
    auto fd = platform::device::openFile(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd.ok())
        return {};
    std::vector<std::string> names = namesIn(*fd);
    std::vector<std::string> chosen;
    bool failed = false;
    for (auto &name : names) {
        // Three states: true takes the name, false leaves it out, and none means that a match
        // failed.
        std::optional<bool> taken = true;
        if (matching)
            taken = startsWithMatch(*matching, name);
        // The exclusion is tried only on names the first pattern let through. With match "log" and
        // exclude "log_old", "log_new" is taken, "log_old1" is dropped by the second pattern and
        // "sys" by the first.
        if (taken && *taken && excluding) {
            auto excluded = startsWithMatch(*excluding, name);
            taken = excluded ? std::optional<bool>(!*excluded) : std::nullopt;
        }
        // One failed match gives up the whole listing, so the caller does not get a partial one
        // that looks complete.
        if (!taken) {
            failed = true;
            break;
        }
        if (*taken)
            chosen.push_back(std::move(name));
    }
    if (failed) {
        ::close(*fd);
        return {};
    }
    std::sort(chosen.begin(), chosen.end()); // bytes of UTF-8 sort as code points do
    // Drops one trailing slash so that the paths do not get a double one: "/var/log/" becomes
    // "/var/log". The root keeps its slash and is handled when the path is joined.
    if (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::vector<SDQAttachmentItemRef> items;
    items.reserve(chosen.size());
    for (const auto &name : chosen) {
        // Looked up through the open descriptor, so the facts come from the folder that was listed
        // even if its path has since been renamed. A file that has vanished in the meantime is
        // skipped.
        auto facts = Sondex::detail::factsAt(*fd, name.c_str());
        if (!facts || facts->kind != Sondex::detail::FileKind::Regular)
            continue;
        std::string path = base == "/" ? "/" + name : base + "/" + name;
        auto item = std::make_shared<SDQAttachmentItem>(platform::URL::fileURL(path));
        item->modificationDate = facts->modified;
        item->creationDate = facts->created;
        // The override may hold an empty date, in which case this assignment takes the real
        // creation date away.
        if (auto date = Sondex::detail::creationDateOverride(path))
            item->creationDate = *date;
        items.push_back(std::move(item));
    }
    ::close(*fd);
    return items;
}

std::string SDQExtensionProvider::_getHostname() const {
    if (auto name = Sondex::detail::hostNameOverride())
        return *name;
    return platform::process::hostName();
}
