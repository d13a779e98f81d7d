// Removing a folder's contents with callbacks. Each folder is read whole before its items are
// handled, and every item is reached by name from its folder's descriptor (openat/unlinkat, never
// following a link), so a rename or a link swapped in meanwhile cannot lead the removal elsewhere.
#include <foundation/directory_reader.h>
#include <foundation/files.h>

#include "file_faults.h"

#include <foundation/device_root.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

using detail::FileOperation;

struct Walk {
    const RemovalCallbacks &callbacks;
    dev_t device; // the removed folder's file system: nothing on another one is entered
};

std::string joined(const std::string &base, std::string_view name) {
    std::string out = base;
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

void report(const Walk &walk, const RemovalItem &item, int err) {
    if (walk.callbacks.failed)
        walk.callbacks.failed(item, Error::posix(err, item.path));
}

int faulted(FileOperation operation, const RemovalItem &item) {
    return detail::faultBefore(operation, item.path);
}

void removeFolderContents(const Walk &walk, int fd, const std::string &path, const std::string &relative);

// Empties and removes the folder `item` names in the folder `parent`.
void removeFolder(const Walk &walk, int parent, const std::string &name, RemovalItem &item) {
    int child = -1;
    if (int injected = faulted(FileOperation::Open, item))
        errno = injected;
    else
        child = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
        int err = errno;
        // Swapped for a link or a file since it was read: removed as what it is now.
        if ((err == ELOOP || err == ENOTDIR) && ::unlinkat(parent, name.c_str(), 0) == 0) {
            item.type = err == ELOOP ? FileType::Link : FileType::Other;
            if (walk.callbacks.removed)
                walk.callbacks.removed(item);
            return;
        }
        report(walk, item, err);
        return;
    }
    struct stat st {};
    if (::fstat(child, &st) != 0 || st.st_dev != walk.device) {
        int err = st.st_dev != walk.device ? EXDEV : errno;
        ::close(child);
        report(walk, item, err);
        return;
    }
    removeFolderContents(walk, child, item.path, item.relative);
    ::close(child);
    int err = faulted(FileOperation::RemoveDirectory, item);
    if (!err && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        err = errno;
    if (!err) {
        if (walk.callbacks.removed)
            walk.callbacks.removed(item);
    } else if (err != ENOTEMPTY && err != EEXIST) {
        report(walk, item, err);
    }
}

void removeEntry(const Walk &walk, int fd, const DirectoryEntry &entry, const std::string &path,
                 const std::string &relative) {
    RemovalItem item;
    item.path = joined(path, entry.name);
    item.relative = relative.empty() ? entry.name : relative + "/" + entry.name;
    item.type = entry.type;
    item.fileID = entry.fileID;
    // Read now, not with the listing: an earlier removal may have taken a hard link's partner.
    struct stat st {};
    int err = faulted(FileOperation::Stat, item);
    if (!err && ::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        err = errno;
    if (err) {
        if (err != ENOENT) // gone meanwhile: nothing left to remove
            report(walk, item, err);
        return;
    }
    item.type = S_ISDIR(st.st_mode)   ? FileType::Folder
                : S_ISREG(st.st_mode) ? FileType::Regular
                : S_ISLNK(st.st_mode) ? FileType::Link
                                      : FileType::Other;
    item.fileID = st.st_ino;
    if (item.type != FileType::Folder) {
        item.linkCount = st.st_nlink;
        item.allocatedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
    }
    if (walk.callbacks.confirm && !walk.callbacks.confirm(item))
        return;
    if (item.type == FileType::Folder) {
        removeFolder(walk, fd, entry.name, item);
        return;
    }
    err = faulted(FileOperation::Unlink, item);
    if (!err && ::unlinkat(fd, entry.name.c_str(), 0) != 0)
        err = errno;
    if (err) {
        report(walk, item, err);
        return;
    }
    if (walk.callbacks.removed)
        walk.callbacks.removed(item);
}

void removeFolderContents(const Walk &walk, int fd, const std::string &path, const std::string &relative) {
    int listing = ::dup(fd);
    if (listing < 0) {
        RemovalItem item{path, relative, FileType::Folder};
        report(walk, item, errno);
        return;
    }
    // Read whole first: entries are not skipped or repeated by removals made while reading.
    DirectoryReader reader(listing, path, EntryStatus::None);
    std::vector<DirectoryEntry> entries, batch;
    for (;;) {
        if (Status read = reader.next(batch); !read.ok()) {
            RemovalItem item{path, relative, FileType::Folder};
            report(walk, item, static_cast<int>(read.error().code()));
            break;
        }
        if (batch.empty())
            break;
        for (auto &e : batch)
            entries.push_back(std::move(e));
    }
    for (const auto &entry : entries)
        removeEntry(walk, fd, entry, path, relative);
}

} // namespace

Status removeContents(std::string_view folder, const RemovalCallbacks &callbacks) {
    PLATFORM_TRY_ASSIGN(int pathFd, device::openNoFollow(folder));
    auto opened = openFolderAt(pathFd);
    ::close(pathFd);
    if (!opened.ok())
        return Error::posix(static_cast<int>(opened.error().code()), folder);
    int fd = *opened;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Error::posix(err, folder);
    }
    Walk walk{callbacks, st.st_dev};
    removeFolderContents(walk, fd, std::string(folder), "");
    ::close(fd);
    return {};
}

} // namespace platform::files
