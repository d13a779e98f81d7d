// Removal, moves, copies, listings and enumeration. Removal and enumeration work on descriptors
// opened with O_NOFOLLOW, so a link (even one swapped in meanwhile) is never entered.
#include <foundation/files.h>

#include <foundation/device_root.h>
#include <foundation/path.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits.h>

namespace platform::files {

namespace {

// Names of an open folder in file-system order; takes ownership of `fd`.
Result<std::vector<std::string>> namesIn(int fd) {
    // A successful fdopendir takes the descriptor over, so closedir ends both; on failure it is
    // closed by hand. Either way the caller must not use or close `fd` afterwards.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        // Kept before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        return Error::posix(err);
    }
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        // Dropped because a recursive caller would enter the same folder again through "." and
        // climb out of it through "..".
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

// `name` is resolved against `parent`. O_DIRECTORY refuses anything but a folder and O_NOFOLLOW
// refuses a link in the last component, so recursion stays inside the tree.
int openFolderAt(int parent, const char *name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Tries a plain unlink first, which handles files and links alike, and treats the entry as a
// folder only if that is refused. Folders are emptied depth first, each child being removed
// relative to its own parent's descriptor.
Status removeAt(int parent, const std::string &name) {
    if (::unlinkat(parent, name.c_str(), 0) == 0)
        return {};
    // Linux answers EISDIR for unlinking a folder and POSIX names EPERM; any other error is final.
    if (errno != EISDIR && errno != EPERM)
        return Error::posix(errno);
    int fd = openFolderAt(parent, name.c_str());
    if (fd < 0)
        return Error::posix(errno);
    // namesIn closes the descriptor it gets, so it is given a duplicate and `fd` stays open for
    // the children. The full list is read before anything is deleted, so removals cannot disturb
    // the directory stream.
    PLATFORM_TRY_ASSIGN(auto names, namesIn(::dup(fd)));
    for (const auto &child : names) {
        // The first failure ends the walk; siblings removed before it stay removed.
        Status s = removeAt(fd, child);
        if (!s.ok()) {
            ::close(fd);
            return s;
        }
    }
    ::close(fd);
    // Succeeds only on an empty folder, so it has to follow the loop; an entry created in the
    // meantime makes it fail.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        return Error::posix(errno);
    return {};
}

Status copyFile(const std::string &from, const std::string &to, mode_t mode) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return Error::posix(errno);
    // O_EXCL makes an existing target, even a dangling link, an error, so nothing is overwritten.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return Error::posix(err);
    }
    Status result;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                result = Error::posix(errno);
            break;
        }
        // A write may take fewer bytes than asked: after 4096 of 65536 the next one starts at
        // offset 4096 with 61440 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                result = Error::posix(errno);
                break;
            }
            done += w;
        }
        // The break above leaves only the write loop; this one ends the copy.
        if (!result.ok())
            break;
    }
    ::close(in);
    ::close(out);
    return result;
}

// Chooses by the type of the entry itself, since lstat does not follow links: a link is recreated
// with the same target text, a file goes through copyFile, and a folder is made first and then
// filled recursively.
Status copyTree(const std::string &from, const std::string &to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return Error::posix(errno);
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is held back for the one written below.
        ssize_t n = ::readlink(from.c_str(), target, sizeof target - 1);
        if (n < 0)
            return Error::posix(errno);
        target[n] = '\0';
        if (::symlink(target, to.c_str()) != 0)
            return Error::posix(errno);
        return {};
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st.st_mode & 07777);
    // Devices, sockets and pipes are refused, which ends the copy of the tree around them.
    if (!S_ISDIR(st.st_mode))
        return Error::posix(ENOTSUP);
    // The owner bits are added so that entries can be created inside: a 0555 folder is made as
    // 0755 and set back to 0555 once filled. An existing target fails here, so folders are not
    // merged.
    if (::mkdir(to.c_str(), (st.st_mode & 07777) | 0700) != 0)
        return Error::posix(errno);
    PLATFORM_TRY_ASSIGN(auto names, namesIn(openFolderAt(AT_FDCWD, from.c_str())));
    for (const auto &n : names)
        PLATFORM_TRY(copyTree(from + "/" + n, to + "/" + n));
    if ((st.st_mode & 0700) != 0700) // made writable above so its contents could be copied in
        ::chmod(to.c_str(), st.st_mode & 07777);
    return {};
}

// Rebuilds a failure from its errno code with the path the caller passed, as the helpers work on
// host paths or bare names.
Status withPath(Status s, std::string_view path) {
    if (s.ok())
        return s;
    return Error::posix(static_cast<int>(s.error().code()), path);
}

// Lists a folder before its contents, with paths relative to the starting folder: prefix "a" and
// name "b" give "a/b". A folder that cannot be read adds nothing below it and raises no error.
// `fd` stays the caller's to close.
void enumerateInto(int fd, const std::string &prefix, bool skipHidden, std::vector<std::string> &out) {
    auto names = namesIn(::dup(fd));
    if (!names.ok())
        return;
    for (const auto &n : *names) {
        // Skipping a hidden folder also skips everything below it.
        if (skipHidden && n.front() == '.')
            continue;
        std::string relative = prefix.empty() ? n : prefix + "/" + n;
        out.push_back(relative);
        struct stat st {};
        // The entry is already listed; only real folders go on to be entered, so a link to a
        // folder appears without its contents.
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        int child = openFolderAt(fd, n.c_str());
        if (child < 0)
            continue;
        enumerateInto(child, relative, skipHidden, out);
        ::close(child);
    }
}

} // namespace

// Resolves the path without following a final link, so the link goes and not its target, then
// removes the last component relative to its opened parent. The device root itself is refused with
// EPERM.
Status removeItem(std::string_view path) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path, device::FollowLast::No));
    if (host == device::root())
        return Error::posix(EPERM, path);
    std::string parent = deletingLastPathComponent(host);
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path);
    Status s = removeAt(fd, lastPathComponent(host));
    ::close(fd);
    return withPath(std::move(s), path);
}

Status moveItem(std::string_view from, std::string_view to) {
    PLATFORM_TRY_ASSIGN(std::string source, device::hostPath(from, device::FollowLast::No));
    PLATFORM_TRY_ASSIGN(std::string target, device::hostPath(to, device::FollowLast::No));
    // RENAME_NOREPLACE makes the check for an existing target and the rename one step.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    int err = errno;
    if (err == EXDEV) {
        struct stat st {};
        // Between file systems the move becomes a copy and a removal. lstat counts a dangling link
        // as an existing target too.
        if (::lstat(target.c_str(), &st) == 0)
            return Error::posix(EEXIST, to);
        // A failed copy returns here, before the source is touched.
        PLATFORM_TRY(withPath(copyTree(source, target), to));
        return removeItem(from);
    }
    if (err == EINVAL) {
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing target too.
        if (::link(source.c_str(), target.c_str()) == 0)
            return ::unlink(source.c_str()) == 0 ? Status{} : Status{Error::posix(errno, from)};
        err = errno;
    }
    // EEXIST concerns the target, so it is reported with `to`; other errors name the source.
    return Error::posix(err, err == EEXIST ? to : from);
}

Status copyItem(std::string_view from, std::string_view to) {
    PLATFORM_TRY_ASSIGN(std::string source, device::hostPath(from, device::FollowLast::No));
    PLATFORM_TRY_ASSIGN(std::string target, device::hostPath(to, device::FollowLast::No));
    struct stat st {};
    // Checked for every type up front, so an existing target is reported with `to`, while errors
    // from the copy itself carry `from`.
    if (::lstat(target.c_str(), &st) == 0)
        return Error::posix(EEXIST, to);
    return withPath(copyTree(source, target), from);
}

Result<std::vector<std::string>> listFolder(std::string_view path, bool skipHidden) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path);
    auto names = namesIn(fd);
    if (!names.ok())
        return Error::posix(static_cast<int>(names.error().code()), path);
    // Filters this one level only; the order from the file system is kept.
    if (skipHidden)
        std::erase_if(*names, [](const std::string &n) { return n.front() == '.'; });
    return names;
}

Result<std::vector<std::string>> enumerate(std::string_view path, bool skipHidden) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path);
    std::vector<std::string> out;
    // The empty prefix makes top-level names come out bare, and the starting folder is not listed
    // itself.
    enumerateInto(fd, "", skipHidden, out);
    ::close(fd);
    return out;
}

} // namespace platform::files
