// Attributes, folders, the private folder, reading and atomic writing. Every entry point resolves
// its device path first; errors name the device path, never the host one.
#include <foundation/files.h>

#include "file_protection_attribute.h"

#include <foundation/device_root.h>
#include <foundation/file_protection.h>
#include <foundation/path.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform::files {

namespace {

Date dateOf(const struct timespec &ts) {
    // Joins both parts into seconds: 5 s and 500000000 ns give 5.5.
    return Date::fromUnixSeconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

Attributes fromStat(const struct stat &st) {
    Attributes a;
    a.type = S_ISREG(st.st_mode)   ? FileType::Regular
             : S_ISDIR(st.st_mode) ? FileType::Folder
             : S_ISLNK(st.st_mode) ? FileType::Link
                                   : FileType::Other;
    a.size = static_cast<uint64_t>(st.st_size);
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    a.permissions = st.st_mode & 07777;
    a.owner = st.st_uid;
    a.group = st.st_gid;
    a.inode = st.st_ino;
    a.device = st.st_dev;
    a.linkCount = st.st_nlink;
    a.modified = dateOf(st.st_mtim);
    a.changed = dateOf(st.st_ctim);
    return a;
}

Result<Attributes> statAt(std::string_view path, device::FollowLast follow) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path, follow));
    struct stat st {};
    // `follow` also steers the path resolution above and the attribute read below. The three must
    // agree, or the result would mix a link's data with its target's.
    int rc = follow == device::FollowLast::Yes ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
    if (rc != 0)
        return Error::posix(errno, path);
    Attributes out = fromStat(st);
    out.protection = detail::protectionOfHostPath(host, follow == device::FollowLast::Yes);
    return out;
}

Error refused(int64_t code, std::string_view path) {
    // Any code other than the read one gets the wording for saving.
    Error e =
        Error::make(kGeneralErrorDomain, code,
                    code == kFileReadNoPermissionError
                        ? "The file couldn't be opened because it is protected while the device is locked."
                        : "The file couldn't be saved because it is protected while the device is locked.");
    e.setInfo(kFilePathErrorKey, Value(std::string(path)));
    return e;
}

// Whether the gate lets a write replace the file at `host` (when there is one) with a new file of
// `protection`.
bool replacementAllowed(const std::string &host, std::optional<ProtectionClass> protection) {
    // Without a gate the attribute of the file at the path need not be read.
    if (!protectionGateInstalled())
        return true;
    // A link at the path is replaced, not written through, so only a file there guards its class.
    struct stat st {};
    // Two questions are asked: may the present file be written, by its own class, and may the new
    // one be created, by the new class. Replacing an A file with a C file asks for A with Write,
    // then C with Create.
    if (::lstat(host.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
        !protectionAllows(detail::protectionOfHostPath(host, false).value_or(ProtectionClass::None),
                          ProtectedAccess::Write))
        return false;
    return protectionAllows(protection.value_or(ProtectionClass::None), ProtectedAccess::Create);
}

Status writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop moves on by what was taken. The
        // error carries no path; writeReplacing adds it.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::posix(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

} // namespace

Result<Attributes> attributes(std::string_view path) { return statAt(path, device::FollowLast::Yes); }
Result<Attributes> attributesOfLink(std::string_view path) { return statAt(path, device::FollowLast::No); }

// The last link is followed, so a dangling link does not exist here. Other failures, such as a
// folder that may not be searched, also answer false.
bool exists(std::string_view path) { return attributes(path).ok(); }

bool isFolder(std::string_view path) {
    auto a = attributes(path);
    return a.ok() && a->type == FileType::Folder;
}

Status setPermissions(std::string_view path, uint32_t permissions) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    if (::chmod(host.c_str(), permissions) != 0)
        return Error::posix(errno, path);
    return {};
}

Status createFolder(std::string_view path, bool intermediates, uint32_t mode) {
    if (intermediates) {
        std::string parent = deletingLastPathComponent(path);
        // Recurses until it meets a folder that exists, then creates downwards: for "/a/b/c" with
        // just "/a" present, "/a/b" is made first. The comparison with `path` ends the recursion
        // where a path is its own parent.
        if (!parent.empty() && parent != path && !isFolder(parent))
            PLATFORM_TRY(createFolder(parent, true, mode));
    }
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    if (::mkdir(host.c_str(), mode) == 0)
        return {};
    // Saved first, because isFolder makes system calls that may change errno.
    int err = errno;
    // With `intermediates` an existing folder is success, also when another process made it
    // meanwhile. Without it EEXIST is returned.
    if (err == EEXIST && intermediates && isFolder(path))
        return {};
    return Error::posix(err, path);
}

Status createPrivateFolder(std::string_view path) {
    std::string parent = deletingLastPathComponent(path);
    if (!parent.empty() && !isFolder(parent))
        PLATFORM_TRY(createFolder(parent));
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path, device::FollowLast::No));
    // An existing item passes here; the checks below decide whether it is a folder of this user.
    if (::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST)
        return Error::posix(errno, path);
    struct stat link {};
    // Gives a link a clear ELOOP. The open below would refuse it too, but may report ENOTDIR.
    if (::lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return Error::posix(ELOOP, path);
    // Checked again on the open folder itself, so a link swapped in meanwhile is not chmod'ed.
    int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path);
    // The owner is checked before the mode is changed: another user's folder fails with EPERM,
    // even where this process could chmod it. A folder of our own with a different mode is brought
    // to 0700.
    struct stat st {};
    Status out;
    if (::fstat(fd, &st) != 0)
        out = Error::posix(errno, path);
    else if (st.st_uid != ::geteuid())
        out = Error::posix(EPERM, path);
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        out = Error::posix(errno, path);
    ::close(fd);
    return out;
}

Result<Data> readFile(std::string_view path) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path);
    // The class is read from the open descriptor, so it belongs to the very file whose bytes
    // follow, even if the path is replaced meanwhile.
    if (protectionGateInstalled() && !protectionAllows(protectionOf(fd), ProtectedAccess::Read)) {
        ::close(fd);
        return refused(kFileReadNoPermissionError, path);
    }
    Data out;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved because close may change errno.
            int err = errno;
            ::close(fd);
            return Error::posix(err, path);
        }
        if (n == 0)
            break;
        // Grows by what each read gives, not by the size stat reports, so a file that grows or
        // reports size 0 is still read to its end.
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return out;
}

namespace {

// Writes a temporary file beside the target and renames it over the target, so a reader opening
// the path finds either the old contents or the new ones whole. A failure before the rename leaves
// the old file untouched.
Status writeReplacing(std::string_view path, const Data &data, uint32_t mode,
                      std::optional<ProtectionClass> protection) {
    // The last component is not resolved: a link planted there is itself replaced by the rename.
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path, device::FollowLast::No));
    if (!replacementAllowed(host, protection))
        return refused(kFileWriteNoPermissionError, path);
    std::string folder = deletingLastPathComponent(host);
    // In the same folder, since rename cannot cross file systems.
    std::string temp = host + ".tmp-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path);
    // Set while the file is still empty, so no contents are stored before their class. If the
    // class cannot be kept, the write fails here.
    Status written = protection ? detail::setProtectionOfDescriptor(fd, *protection) : Status{};
    if (written.ok())
        written = writeAll(fd, data.data(), data.size());
    // mkostemp creates the file with 0600; fchmod sets `mode` exactly, without the umask.
    if (written.ok() && ::fchmod(fd, mode) != 0)
        written = Error::posix(errno);
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // data never reached the disk.
    if (written.ok() && ::fsync(fd) != 0)
        written = Error::posix(errno);
    ::close(fd);
    if (written.ok() && ::rename(temp.c_str(), host.c_str()) != 0)
        written = Error::posix(errno);
    if (!written.ok()) {
        ::unlink(temp.c_str());
        // Builds the error again from its code, so that it names the device path.
        return Error::posix(static_cast<int>(written.error().code()), path);
    }
    // The rename is durable only once the folder's entry is.
    if (int dfd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    // Failing to open or sync the folder is not reported: the new file is already in place.
    return {};
}

} // namespace

Status writeAtomically(std::string_view path, const Data &data, uint32_t mode) {
    // With no class given, the new file has no class attribute, even where the replaced one had
    // it, and the gate is asked about creating it as None.
    return writeReplacing(path, data, mode, std::nullopt);
}

Status writeAtomically(std::string_view path, const Data &data, uint32_t mode, ProtectionClass protection) {
    return writeReplacing(path, data, mode, protection);
}

Status writeAtomically(std::string_view path, std::string_view text, uint32_t mode) {
    return writeAtomically(path, Data(text.begin(), text.end()), mode);
}

} // namespace platform::files
