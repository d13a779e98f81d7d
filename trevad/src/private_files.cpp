// Files of the daemon's folder, each reached from the folder's descriptor, never through a link.
#include <TrevadShared/paths.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trevad {

using namespace platform;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Ours and a folder: reset to 0700; a link or another's folder refused.
Status checkFolder(int fd, const std::string &what) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error::posix(errno, what);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return Error::posix(EPERM, what + " is not the daemon's own folder");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        return Error::posix(errno, what);
    return {};
}

Result<int> openFolderAt(int parent, const char *path, const std::string &what, bool create) {
    if (create && ::mkdirat(parent, path, 0700) != 0 && errno != EEXIST)
        return Error::posix(errno, what);
    int fd = ::openat(parent, path, O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno == ELOOP || errno == ENOTDIR ? EPERM : errno, what);
    if (auto checked = checkFolder(fd, what); !checked.ok()) {
        ::close(fd);
        return checked.error();
    }
    return fd;
}

} // namespace

Result<int> openTrevadFolder(bool create) {
    if (create)
        (void)files::createFolder(deletingLastPathComponent(kTrevadFolder));
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(kTrevadFolder, device::FollowLast::No));
    return openFolderAt(AT_FDCWD, host.c_str(), kTrevadFolder, create);
}

Result<int> openPrivateSubfolder(int parentFd, const std::string &name, bool create) {
    return openFolderAt(parentFd, name.c_str(), std::string(kTrevadFolder) + "/" + name, create);
}

bool trevadFolderRefused(std::string *why) {
    auto host = device::hostPath(kTrevadFolder, device::FollowLast::No);
    if (!host.ok())
        return false;
    struct stat st {};
    if (::lstat(host->c_str(), &st) != 0)
        return false; // absent: made when needed
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (why)
            *why = S_ISLNK(st.st_mode) ? "a link"
                                       : (!S_ISDIR(st.st_mode) ? "not a folder" : "owned by another user");
        return true;
    }
    return false;
}

bool privateFileExists(const std::string &name) {
    auto folder = openTrevadFolder(false);
    if (!folder.ok())
        return false;
    Fd dir(*folder);
    struct stat st {};
    return ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Status createPrivateFile(const std::string &name) {
    PLATFORM_TRY_ASSIGN(int folder, openTrevadFolder(true));
    Fd dir(folder);
    int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            ::close(fd);
            return Error::posix(EPERM, name + " is not the daemon's own file");
        }
        if (fd >= 0)
            (void)::ftruncate(fd, 0);
    }
    if (fd < 0)
        return Error::posix(errno == ELOOP ? EPERM : errno, name);
    ::close(fd);
    return {};
}

Result<Data> readPrivateFile(const std::string &name) {
    PLATFORM_TRY_ASSIGN(int folder, openTrevadFolder(false));
    Fd dir(folder);
    Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return Error::posix(errno == ELOOP ? EACCES : errno, name);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return Error::posix(EACCES, name);
    Data bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Status writePrivateFileAtomically(const std::string &name, const Data &bytes) {
    PLATFORM_TRY_ASSIGN(int folder, openTrevadFolder(true));
    Fd dir(folder);
    std::string temporary;
    int fd = -1;
    for (int n = 0; fd < 0 && n < 100; ++n) {
        temporary = "." + name + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(n);
        fd = ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0 && errno != EEXIST)
            return Error::posix(errno, name);
    }
    if (fd < 0)
        return Error::posix(EEXIST, name);
    size_t done = 0;
    int failure = 0;
    while (done < bytes.size() && !failure) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (!failure && ::fsync(fd) != 0)
        failure = errno;
    ::close(fd);
    if (!failure && ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0)
        failure = errno;
    if (failure) {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return Error::posix(failure, name);
    }
    return {};
}

Status renamePrivateFile(const std::string &from, const std::string &to) {
    PLATFORM_TRY_ASSIGN(int folder, openTrevadFolder(false));
    Fd dir(folder);
    if (::renameat(dir.get(), from.c_str(), dir.get(), to.c_str()) != 0)
        return Error::posix(errno, from);
    return {};
}

Status removePrivateFile(const std::string &name) {
    PLATFORM_TRY_ASSIGN(int folder, openTrevadFolder(false));
    Fd dir(folder);
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0)
        return Error::posix(errno, name);
    return {};
}

Result<double> privateFileChangeTime(const std::string &name) {
    PLATFORM_TRY_ASSIGN(int folder, openTrevadFolder(false));
    Fd dir(folder);
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Error::posix(errno, name);
    return static_cast<double>(st.st_ctim.tv_sec) + st.st_ctim.tv_nsec / 1e9;
}

} // namespace trevad
