// The archive side of the log utilities: the private collection area, the general or power logs
// gathered into it, and one gzip-compressed CPIO archive of it under a reserved name.
#include "VKRLogUtilities.h"

#include <VKRLogging.h>

#include <Helmkit/gzip.h>
#include <Pakrel/copy_options.h>
#include <Tallyhold/power_log.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/uuid.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Diagnostics {

namespace {

using platform::Value;
namespace files = platform::files;

// Collections share "/tmp/r3": one at a time in the process.
std::mutex &collectionMutex() {
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe, so callers need no start-up order.
    static std::mutex shared;
    return shared;
}

// The lexical form of a device path: no empty or "." components, ".." taken back.
std::string canonicalPath(std::string_view path) {
    // Works on the text alone and resolves no links: "/tmp/./a/../b" keeps tmp, pushes a, drops it
    // at "..", and ends as "/tmp/b".
    std::vector<std::string> kept;
    for (const auto &component : platform::pathComponents(path)) {
        if (component == "/" || component == "." || component.empty())
            continue;
        if (component == "..") {
            // A ".." with nothing left to drop stays at the root, so "/../a" becomes "/a".
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(component);
    }
    std::string out;
    for (const auto &component : kept)
        out.append("/").append(component);
    return out.empty() ? "/" : out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The length test must come first: with a text shorter than the suffix the unsigned
    // subtraction would wrap around.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The area may be replaced only when it is missing or is this user's own item (never a link).
platform::Status checkAreaIsOurs() {
    auto existing = files::attributesOfLink(kVKRCollectionArea);
    // Only "does not exist" counts as a free place. Any other failure to read the attributes is
    // passed on and stops the collection before anything is removed.
    if (!existing.ok())
        return existing.error().code() == ENOENT ? platform::Status{} : platform::Status{existing.error()};
    // Tested before the owner, so a link is refused with ELOOP even when this user owns it.
    if (existing->type == files::FileType::Link)
        return platform::Error::posix(ELOOP, kVKRCollectionArea);
    if (existing->owner != ::geteuid())
        return platform::Error::posix(EPERM, kVKRCollectionArea);
    return {};
}

// The archive folder holds the results until they are uploaded: only this user may enter it.
bool archiveFolderIsPrivate() {
    auto folder = files::attributesOfLink(kVKRLogArchiveFolder);
    // Reads the item itself, so a link to a private folder fails the type test. The mask 077
    // covers the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
    return folder.ok() && folder->type == files::FileType::Folder && folder->owner == ::geteuid() &&
           (folder->permissions & 077) == 0;
}

int openDevicePath(std::string_view devicePath, int flags, mode_t mode = 0) {
    auto host = platform::device::hostPath(devicePath, platform::device::FollowLast::No);
    if (!host.ok())
        return -1;
    // O_NOFOLLOW makes the open fail when the last component is a link, and O_CLOEXEC keeps the
    // descriptor out of executed programs. The caller closes the descriptor; -1 covers both a path
    // that did not map and a failed open.
    return ::open(host->c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

} // namespace

bool VKRLogUtilities::createTempDirectory(uint64_t options) {
    platform::Status made = checkAreaIsOurs();
    // Leftovers of an earlier collection would end up in the new archive, so the old area goes
    // first. The removal's own result is dropped; the status of the folder creation decides.
    if (made.ok()) {
        (void)files::removeItem(kVKRCollectionArea);
        made = files::createPrivateFolder(kVKRCollectionArea);
    }
    if (made.ok() && (options & kVKRCollectPowerLogs)) {
        made = files::createFolder(kVKRPowerLogArea);
    } else if (made.ok()) {
        for (const char *log : {kVKRSystemGeneralLog, kVKRMobileGeneralLog}) {
            // Rebuilds the log's whole folder path below the area, such as
            // "/tmp/r3/private/var/logs/CorvaneSupport". Both logs are named general.log, so the
            // full path keeps them apart, and copyLogsToTempDirectory copies to these same places.
            made = files::createFolder(std::string(kVKRCollectionArea) +
                                       platform::deletingLastPathComponent(log));
            if (!made.ok())
                break;
        }
    }
    if (!made.ok()) {
        VKRLogf(kVKRLogError, "Failed creating temporary directory: %@", made.error());
        return false;
    }
    return true;
}

bool VKRLogUtilities::copyLogsToTempDirectory(uint64_t options) {
    if (options & kVKRCollectPowerLogs)
        return copyPowerLogsToDir(kVKRPowerLogArea);
    // Keeps the first error only. The loop goes on after a failure, so the second log is still
    // tried, yet one failed log is enough to answer false.
    std::optional<platform::Error> failure;
    for (const char *log : {kVKRSystemGeneralLog, kVKRMobileGeneralLog}) {
        platform::Status copied = files::copyItem(log, std::string(kVKRCollectionArea) + log);
        if (!copied.ok() && !failure)
            failure = copied.error();
    }
    (void)files::copyItem(kVKRQuorvelEventsLog, std::string(kVKRCollectionArea) + "/QuorvelEvents");
    // The result of copying the events log was discarded above, so a device without that log can
    // still answer true.
    if (failure) {
        VKRLogf(kVKRLogError, "Failed to copy logs to temporary directory: %@", *failure);
        return false;
    }
    return true;
}

// Gathers from two independent sources, a fresh snapshot and the logs archived earlier; one
// success in either makes the answer true.
bool VKRLogUtilities::copyPowerLogsToDir(const std::string &folder) {
    bool gathered = false;
    // The random UUID gives each request its own snapshot name, which archiveLogFile extends to
    // "ID_<uuid>.PLSQL.gz".
    std::string name = "ID_" + platform::UUID::random().uuidString() + ".PLSQL";
    std::string snapshot = platform::appendingPathComponent(files::temporaryFolder(), name);
    VKRLog().log(kVKRLogInfo, "Requesting archive for current powerlog\u2026");
    auto answer = Tallyhold::powerlog::query(
        Tallyhold::powerlog::kPowerLogQueryCategory, Tallyhold::powerlog::kSafeLogFile,
        Value::Dictionary{{Tallyhold::powerlog::kPathKey, Value(snapshot)}});
    Value answered = answer ? Value(*answer) : Value();
    const Value *path = answered.find(Tallyhold::powerlog::kPathKey);
    const std::string *written = path ? path->asText() : nullptr;
    // Both sides are normalised, so another spelling of the same path still matches. The steps
    // below use the requested path and not the answered text, which keeps the answer from choosing
    // what is compressed and removed.
    if (written && canonicalPath(*written) == canonicalPath(snapshot)) {
        gathered = archiveLogFile(snapshot, name, folder);
        (void)files::removeItem(snapshot);
        VKRLogf(kVKRLogInfo, "Successfullly archived current powerlog to : %@", snapshot);
    } else if (written) {
        VKRLogf(kVKRLogError, "Failed archiving current powerlog: SafeLogFile answered another path: %@",
                answered);
    } else {
        VKRLogf(kVKRLogError, "Failed archiving current powerlog: SafeLogFile answered no path: %@",
                answered);
    }

    VKRLog().log(kVKRLogInfo, "Gathering any archived powerlogs\u2026");
    auto entries = files::enumerate(kVKRPowerLogArchives);
    // A folder that cannot be listed counts as empty, so a snapshot gathered above still makes the
    // call succeed.
    for (const auto &relative : entries.ok() ? *entries : std::vector<std::string>{}) {
        if (!endsWith(relative, ".PLSQL.gz"))
            continue;
        // The name alone is not enough: a link or a folder ending in ".PLSQL.gz" is skipped here.
        auto attributes = files::attributesOfLink(std::string(kVKRPowerLogArchives) + relative);
        if (!attributes.ok() || attributes->type != files::FileType::Regular)
            continue;
        // Keeps any subfolder in the relative name, which is why the target's parent is created
        // before the copy.
        std::string target = platform::appendingPathComponent(folder, relative);
        (void)files::createFolder(platform::deletingLastPathComponent(target));
        if (files::copyItem(std::string(kVKRPowerLogArchives) + relative, target).ok())
            gathered = true;
        VKRLogf(kVKRLogInfo, "Adding powerlog archive file: %@", relative);
    }
    VKRLog().log(kVKRLogInfo, "Gathering archived powerlogs complete");
    return gathered;
}

bool VKRLogUtilities::archiveLogFile(const std::string &source, const std::string &name,
                                     const std::string &folder) {
    // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
    int from = openDevicePath(source, O_RDONLY | O_NONBLOCK);
    if (from < 0)
        return false;
    std::string targetPath = folder + "/" + name + ".gz";
    // O_EXCL makes the creation fail when the target already exists, so no existing file is
    // overwritten; mode 0600 limits the new one to its owner.
    int to = openDevicePath(targetPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
    bool archived = false;
    if (to < 0) {
        VKRLog().log(kVKRLogError, "Cannot create archive file");
    } else if (!Helmkit::gzipFile(from, to, 3).ok()) {
        VKRLog().log(kVKRLogError, "Archive failed");
        (void)files::removeItem(targetPath); // emptied by the compressor: nothing of it is kept
    } else {
        VKRLog().log(kVKRLogInfo, "Archive created successfully");
        archived = true;
    }
    ::close(from);
    // The three outcomes above meet here, so the source is closed in each of them and the target
    // only if it was opened.
    if (to >= 0)
        ::close(to);
    return archived;
}

bool VKRLogUtilities::collectLogfile(std::string *path, uint64_t options) {
    // Held until return, because the area is emptied, filled, packed and removed as one unit.
    std::lock_guard collecting(collectionMutex());
    // Returns without the clean-up at the end, so a link or foreign item refused by
    // checkAreaIsOurs stays untouched.
    if (!createTempDirectory(options))
        return false;
    bool collected = copyLogsToTempDirectory(options);
    std::string name;
    // Checked before a name is reserved, so no archive file is created in a folder that others
    // could enter.
    if (collected && !archiveFolderIsPrivate()) {
        VKRLogf(kVKRLogError, "The archive folder %@ is missing or not private", kVKRLogArchiveFolder);
        collected = false;
    }
    if (collected) {
        auto reserved = files::makeUniqueFile(kVKRLogArchiveTemplate);
        if (!reserved.ok()) {
            VKRLogf(kVKRLogError, "mktemp failed to create directory at path: %s", kVKRLogArchiveTemplate);
            collected = false;
        } else {
            name = *reserved;
        }
    }
    if (collected) {
        // The copier receives the reserved file's name as its destination. A copier that could not
        // be created is reported as ENOMEM and takes the same failure branch as a copy error.
        auto copier = Pakrel::Copier::create();
        int code = copier ? PakrelCopierCopyWithOptions(
                                copier.get(), kVKRCollectionArea, name.c_str(),
                                Value::dictionary({{"createCPIO", true}, {"compressCPIO", true}}))
                          : ENOMEM;
        if (code != 0) {
            VKRLogf(kVKRLogError, "PakrelCopierCopyWithOptions failed with :%d", code);
            if (files::attributesOfLink(name).ok() && files::attributesOfLink(name)->size == 0)
                (void)files::removeItem(name);
            collected = false;
        }
    }
    (void)files::removeItem(kVKRCollectionArea);
    // Reached with the area already removed, whether or not the collection worked. The caller's
    // path is written only on success, and a null pointer is accepted.
    if (!collected || name.empty())
        return false;
    if (path)
        *path = name;
    return true;
}

} // namespace Diagnostics
