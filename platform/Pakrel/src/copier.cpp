// The copier: a walk over host paths with descriptors opened without following links, file data
// moved by copy_file_range (read/write where the kernel cannot), mode and modification time kept.
#include <Pakrel/copier.h>

#include "descriptors.h"
#include "hooks.h"

#include <foundation/device_root.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Pakrel {

namespace {

// Copies a file or a folder tree relative to open folder descriptors, so names are looked up in
// the folder already opened. Copier::copy resolves and checks both paths, has copyFile or copyTree
// build the copy under a temporary name, then renames it into place or clears it with removeTree.
// copyTree and copyEntries call each other to descend, and the first nonzero errno ends the walk
// and travels back up. The counter here and the hooks are shared by the whole process.
std::atomic<size_t> gFilesCopied{0};

using detail::Fd;

// Counts before comparing, so files are numbered from 1, and a file whose copy later fails is
// counted too. With atFile at 3, the third file of the process gets h.error; atFile then returns
// to 0, so the failure fires once.
int injectedFailure() {
    size_t number = ++gFilesCopied;
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    if (h.atFile != 0 && number == h.atFile) {
        h.atFile = 0;
        return h.error;
    }
    return 0;
}

// Must run after the data is written, since a write would set a new modification time. A failure
// is ignored and does not fail the copy.
void keepTimes(int fd, const struct stat &st) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(fd, times);
}

// Null offsets make the kernel copy advance both descriptors' own positions, so if it stops after
// 40 of 100 KiB, the plain loop carries on at 40 KiB. The kernel loop stops at the given size,
// while the plain loop reads to the end of the file.
int copyData(int from, int to, off_t size) {
    off_t left = size;
    while (left > 0) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break; // fall back to plain reads and writes below
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0; // the file shrank while it was copied: what was there is copied
        left -= n;
    }
    if (left == 0)
        return 0;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        // A write may take only part of the buffer: if 40000 of 65536 bytes go out, the next round
        // writes the remaining 25536.
        for (ssize_t put = 0; put < got;) {
            ssize_t n = ::write(to, buffer + put, static_cast<size_t>(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            put += n;
        }
    }
}

int copyFile(int fromDir, const char *fromName, int toDir, const char *toName) {
    if (int injected = injectedFailure())
        return injected;
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the name; the type
    // check on the open descriptor then refuses it.
    Fd from(::openat(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (from.get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(from.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL; // swapped for something else since it was listed
    Fd to(::openat(toDir, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (to.get() < 0)
        return errno;
    if (int error = copyData(from.get(), to.get(), st.st_size))
        return error;
    keepTimes(to.get(), st);
    return 0;
}

int copyTree(int fromDir, const char *fromName, int toDir, const char *toName, mode_t mode);

int copyEntries(int from, int to) {
    std::vector<std::string> names;
    if (int error = detail::listNames(from, names))
        return error;
    for (const auto &name : names) {
        struct stat st {};
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // vanished since it was listed
        // Stays 0 for anything that is neither a regular file nor a folder, which is how links and
        // special files are skipped without ending the walk.
        int error = 0;
        if (S_ISREG(st.st_mode))
            error = copyFile(from, name.c_str(), to, name.c_str());
        else if (S_ISDIR(st.st_mode))
            error = copyTree(from, name.c_str(), to, name.c_str(), st.st_mode);
        if (error)
            return error;
    }
    return 0;
}

// Each level keeps its source and target folders open until everything below is copied, because
// the children are opened relative to them.
int copyTree(int fromDir, const char *fromName, int toDir, const char *toName, mode_t mode) {
    Fd from(::openat(fromDir, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0)
        return errno;
    // Writable while it fills; its own mode once complete.
    if (::mkdirat(toDir, toName, 0700) != 0)
        return errno;
    Fd to(::openat(toDir, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (to.get() < 0)
        return errno;
    if (int error = copyEntries(from.get(), to.get()))
        return error;
    (void)::fchmod(to.get(), mode & 07777);
    return 0;
}

void removeTree(int dirFd, const char *name) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        (void)::unlinkat(dirFd, name, 0);
        return;
    }
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A finished subfolder may already carry a read-only mode from its source, which would stop
    // its entries from being deleted.
    if (fd >= 0) {
        (void)::fchmod(fd, 0700);
        if (DIR *dir = ::fdopendir(fd)) {
            // Names are gathered first so that deleting entries cannot disturb the directory read.
            std::vector<std::string> names;
            while (dirent *entry = ::readdir(dir))
                if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
                    names.emplace_back(entry->d_name);
            for (const auto &child : names)
                removeTree(::dirfd(dir), child.c_str());
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    (void)::unlinkat(dirFd, name, AT_REMOVEDIR);
}

struct Split {
    std::string folder;
    std::string name;
};

// "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and a bare "a" gives "." and "a". A trailing
// slash leaves the name empty, which copy() refuses with EINVAL.
Split split(const std::string &hostPath) {
    size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos)
        return {".", hostPath};
    return {slash == 0 ? "/" : hostPath.substr(0, slash), hostPath.substr(slash + 1)};
}

} // namespace

std::unique_ptr<Copier> Copier::create() {
    if (detail::hooks().failCreation.load())
        return nullptr;
    return std::unique_ptr<Copier>(new Copier());
}

size_t Copier::filesCopied() { return gFilesCopied.load(); }

int Copier::copy(std::string_view fromDevicePath, std::string_view toDevicePath) {
    auto fromHost = platform::device::hostPath(fromDevicePath, platform::device::FollowLast::No);
    auto toHost = platform::device::hostPath(toDevicePath, platform::device::FollowLast::No);
    if (!fromHost.ok())
        return static_cast<int>(fromHost.error().code());
    if (!toHost.ok())
        return static_cast<int>(toHost.error().code());
    Split from = split(*fromHost), to = split(*toHost);
    if (from.name.empty() || to.name.empty() || to.name == "." || to.name == "..")
        return EINVAL;
    Fd fromDir(::open(from.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd toDir(::open(to.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fromDir.get() < 0 || toDir.get() < 0)
        return errno;
    struct stat source {};
    if (::fstatat(fromDir.get(), from.name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISLNK(source.st_mode))
        return ELOOP;
    if (!S_ISREG(source.st_mode) && !S_ISDIR(source.st_mode))
        return EINVAL;
    // Refuses early, before any data is copied. A target that appears later is caught by
    // RENAME_NOREPLACE at the end.
    struct stat existing {};
    if (::fstatat(toDir.get(), to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;

    static std::atomic<unsigned> counter{0};
    // Built by appends: GCC 12 misreads a chain of + starting at a literal as an overlapping copy.
    std::string temporary;
    // Process id and counter keep concurrent copies apart: "a.txt" in process 41 may become
    // ".a.txt.pakrel-41-0". Cutting the name at 180 bytes leaves room for the rest: 1 + 180 + 8 +
    // 10 + 1 + 10 is 210, below the usual limit of 255.
    temporary.append(".").append(to.name, 0, 180).append(".pakrel-").append(std::to_string(::getpid()));
    temporary.append("-").append(std::to_string(counter++));
    int error =
        S_ISDIR(source.st_mode)
            ? copyTree(fromDir.get(), from.name.c_str(), toDir.get(), temporary.c_str(), source.st_mode)
            : copyFile(fromDir.get(), from.name.c_str(), toDir.get(), temporary.c_str());
    if (error == 0 &&
        ::renameat2(toDir.get(), temporary.c_str(), toDir.get(), to.name.c_str(), RENAME_NOREPLACE) != 0)
        error = errno;
    // Also reached when the rename fails, since the finished copy still has its temporary name. If
    // nothing was created, removeTree finds no such name and returns.
    if (error)
        removeTree(toDir.get(), temporary.c_str());
    return error;
}

namespace detail {

// One instance for the process, made on first use; users of atFile hold its mutex.
Hooks &hooks() {
    static Hooks instance;
    return instance;
}

} // namespace detail

} // namespace Pakrel
