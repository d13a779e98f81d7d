// Measuring (see folder_measure.h). Depth first by descriptors: each folder is read whole through
// the one reader's buffer, then its sub-folders are entered by name from its descriptor (never
// through a link, never onto another mount), so a folder swapped for a link since it was read is
// not gone through, and no path is resolved again from the top.
#include <SweeporaSystemFiles/folder_measure.h>

#include <SweeporaSystemFiles/file_system_names.h>
#include <SweeporaSystemFiles/service_log.h>

#include <foundation/device_root.h>
#include <foundation/directory_reader.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace SweeporaSystemFiles {

using namespace platform;
using log::Level;

namespace {

// Adds up the allocated bytes below a path and, when asked, lists the files with their sizes by
// path relative to it. measureFolder() makes one Measure per call, top() decides what the path is,
// and folder() recurses through the sub-folders. The total, the set of linked files and the single
// reader are shared by all levels, so a folder must be read to its end before a sub-folder is
// entered. Errors are logged and leave out only what they concern.
constexpr const char *kRoutine = "sweepora_measure_folder";

// Works on the text alone: runs of slashes become one and a trailing one goes, so "//a///b/" gives
// "/a/b", while "/" stays as it is. Links and ".." are not resolved.
std::string cleaned(std::string_view path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// The state of one measurement. The device is that of the measured folder and keeps the walk on
// its file system; files may be null when only the total is wanted.
struct Measure {
    ServiceLog &log = ServiceLog::shared("com.corvane.sweepora");
    FilesList *files = nullptr;
    uint64_t total = 0;
    dev_t device = 0;
    std::unordered_set<uint64_t> linkedSeen;
    files::DirectoryReader reader{-1, {}};
    std::vector<files::DirectoryEntry> batch;

    void failedToOpen(const std::string &path, int err) {
        log.log(Level::Error, kRoutine, "Failed to open directory %@ : %s", displayName(path),
                std::strerror(err));
    }

    // Counts a file (anything that is not a folder).
    void file(const std::string &folderPath, const std::string &relative, const files::DirectoryEntry &e) {
        // Only files with a single link go into the list, since removing one name of a linked file
        // need not free its space.
        if (e.linkCount == 1) {
            total += e.allocatedBytes;
            if (files)
                (*files)[relative.empty() ? e.name : relative + "/" + e.name] = e.allocatedBytes;
            return;
        }
        // The first name met for a linked file adds its size and later ones add nothing: two names
        // of one 8192-byte file make 8192 in the total and no entry in the list.
        if (linkedSeen.insert(e.fileID).second) {
            total += e.allocatedBytes;
            return;
        }
        if (log.enabled(Level::Debug))
            log.write(Level::Debug, kRoutine,
                      format("Skipping hardlinked file at %@/%s", displayName(folderPath),
                             displayName(e.name).c_str()));
    }

    // Every entry of the folder open at `fd` (taken over), counted, then its sub-folders.
    void folder(int fd, const std::string &path, const std::string &relative) {
        // Holds just the sub-folders, kept per level because the shared batch is overwritten by
        // the next read.
        std::vector<files::DirectoryEntry> entries;
        reader.reset(fd, path);
        for (uint64_t number = 0;;) {
            if (Status read = reader.next(batch); !read.ok()) {
                log.log(Level::Error, kRoutine, "getattrlistbulk on entry %llu in %@ returned error %s",
                        static_cast<unsigned long long>(number), displayName(path),
                        std::strerror(static_cast<int>(read.error().code())));
                // Gives up on reading this folder only; files already counted stay in the total
                // and the sub-folders found so far are still entered.
                break;
            }
            if (batch.empty())
                break;
            for (auto &e : batch) {
                if (e.error)
                    log.log(Level::Error, kRoutine, "Got error %s while processing entry %llu in %@",
                            std::strerror(e.error), static_cast<unsigned long long>(number),
                            displayName(path));
                else if (e.type == files::FileType::Folder)
                    entries.push_back(std::move(e));
                else
                    file(path, relative, e);
                ++number;
            }
        }
        // The reader moves on to the sub-folders; this folder's descriptor stays for opening them.
        int self = ::dup(reader.descriptor());
        reader.reset(-1, {});
        for (const auto &e : entries) {
            std::string childPath = appendingComponent(path, e.name);
            // The service's own logs are not counted, just as removal does not take them.
            if (isServiceLogFolder(childPath))
                continue;
            int child = self < 0
                            ? -1
                            : ::openat(self, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                failedToOpen(childPath, self < 0 ? EBADF : errno);
                continue;
            }
            // A sub-folder that lies on another device, such as a mount point, is reported with
            // EXDEV and left out.
            struct stat st {};
            if (::fstat(child, &st) != 0 || st.st_dev != device) {
                if (st.st_dev != device)
                    failedToOpen(childPath, EXDEV);
                else
                    log.log(Level::Error, kRoutine, "fstat failed for %@ : %s", displayName(childPath),
                            std::strerror(errno));
                ::close(child);
                continue;
            }
            // The child descriptor now belongs to the call, so it is not closed here. The joined
            // relative path is the key under which removal later looks a file up.
            folder(child, childPath, relative.empty() ? e.name : relative + "/" + e.name);
        }
        if (self >= 0)
            ::close(self);
    }

    // The measured path itself: a file or link counts as itself, a folder is walked.
    void top(const std::string &path) {
        auto opened = device::openNoFollow(path);
        if (!opened.ok()) {
            failedToOpen(path, static_cast<int>(opened.error().code()));
            return;
        }
        struct stat st {};
        if (::fstat(*opened, &st) != 0) {
            log.log(Level::Error, kRoutine, "fstat failed for %@ : %s", displayName(path),
                    std::strerror(errno));
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            // st_blocks counts units of 512 bytes whatever the file system's block size, so 16
            // blocks are 8192 bytes. A path that is itself a file is not put in the list.
            total += static_cast<uint64_t>(st.st_blocks) * 512;
        } else if (!S_ISDIR(st.st_mode)) {
            log.log(Level::Notice, kRoutine, "%@ is not a file, link or directory, skipping.",
                    displayName(path));
        } else if (auto fd = files::openFolderAt(*opened); !fd.ok()) {
            failedToOpen(path, static_cast<int>(fd.error().code()));
        } else {
            // Must be set before the walk, as folder() compares every sub-folder with it. The
            // descriptor handed on is a second one; the first is closed below on every branch.
            device = st.st_dev;
            folder(*fd, path, "");
        }
        ::close(*opened);
    }
};

} // namespace

bool isServiceLogFolder(std::string_view devicePath) { return cleaned(devicePath) == cleaned(kLogFolder); }

uint64_t measureFolder(std::optional<std::string_view> path, FilesList *files) {
    Measure m;
    if (!path) {
        m.log.write(Level::Error, kRoutine, "path is nil");
        return 0;
    }
    // The list is added to, not cleared, so the caller should pass an empty one.
    m.files = files;
    if (!isServiceLogFolder(*path))
        m.top(std::string(*path));
    m.log.log(Level::Notice, kRoutine, "result: %llu", static_cast<unsigned long long>(m.total));
    return m.total;
}

} // namespace SweeporaSystemFiles
