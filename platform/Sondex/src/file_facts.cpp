// File kinds and dates through statx, and the test overrides of creation dates and the host name.
#include "file_facts.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace Sondex::detail {

namespace {

// Reads a file's kind and dates with statx and keeps the values that tests put in place of real
// creation dates and the host name. The overrides are process-wide and sit behind one mutex, which
// each accessor takes for itself. factsAt does not consult them: a caller asks for an override
// separately and applies it over the facts.
std::mutex gMutex;
std::map<std::string, std::optional<platform::Date>, std::less<>> gCreationDates;
std::optional<std::string> gHostName;

// Joins whole seconds and nanoseconds: 10 s and 500000000 ns give 10.5.
platform::Date dateOf(const struct statx_timestamp &t) {
    return platform::Date::fromUnixSeconds(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9);
}

} // namespace

std::optional<FileFacts> factsAt(int folder, const char *name) {
    struct statx st {};
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MTIME | STATX_BTIME,
                &st) != 0)
        return std::nullopt;
    // The kind starts as Other and stays so for anything but a regular file or a folder, symbolic
    // links included, because the link is not followed.
    FileFacts facts;
    if (S_ISREG(st.stx_mode))
        facts.kind = FileKind::Regular;
    else if (S_ISDIR(st.stx_mode))
        facts.kind = FileKind::Folder;
    // The mask tells which fields the file system really filled in; a date it did not supply must
    // not be read as one.
    if (st.stx_mask & STATX_MTIME)
        facts.modified = dateOf(st.stx_mtime);
    facts.created = (st.stx_mask & STATX_BTIME) ? std::optional(dateOf(st.stx_btime)) : facts.modified;
    return facts;
}

std::optional<std::optional<platform::Date>> creationDateOverride(std::string_view devicePath) {
    std::lock_guard lock(gMutex);
    if (gCreationDates.empty())
        return std::nullopt;
    // The map's transparent comparison lets the view be looked up without building a string. The
    // result has two layers: no outer value means no override, while an empty inner value means
    // the date is to be cleared.
    auto it = gCreationDates.find(devicePath);
    if (it == gCreationDates.end())
        return std::nullopt;
    return it->second;
}

void setCreationDateOverride(const std::string &devicePath, std::optional<platform::Date> date) {
    std::lock_guard lock(gMutex);
    gCreationDates[devicePath] = date;
}

// Clears both kinds of override, so tests that share a process do not see each other's values.
void clearOverrides() {
    std::lock_guard lock(gMutex);
    gCreationDates.clear();
    gHostName.reset();
}

std::optional<std::string> hostNameOverride() {
    std::lock_guard lock(gMutex);
    return gHostName;
}

void setHostNameOverride(std::optional<std::string> name) {
    std::lock_guard lock(gMutex);
    gHostName = std::move(name);
}

} // namespace Sondex::detail
