#include <FLCServer/resources.h>

#include <FLCServer/errors.h>

#include <FLMessages/extras.h>

#include <foundation/device_root.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flc {

namespace {

// The canonical path of `name` in `folder`, or none when it would not stay inside the folder.
std::optional<std::string> pathInside(const std::string &folder, const std::string &name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    auto canonicalFolder = platform::device::canonicalPath(folder);
    auto canonicalFile = platform::device::canonicalPath(folder + "/" + name);
    if (!canonicalFolder.ok() || !canonicalFile.ok())
        return std::nullopt;
    std::string prefix = *canonicalFolder;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    if (canonicalFile->size() <= prefix.size() || canonicalFile->compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return *canonicalFile;
}

platform::Result<platform::Data> readWhole(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return platform::Error::posix(errno, "fstat");
    if (!S_ISREG(info.st_mode))
        return platform::Error::posix(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, "read resource");
    // No peer could expand a file past the cap, so it is refused before it is read.
    if (static_cast<uint64_t>(info.st_size) > fl::maxExpandedArgumentSize())
        return platform::Error::posix(EFBIG, "read resource");
    platform::Data bytes(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return platform::Error::posix(errno, "read");
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace

platform::Result<platform::Data> readResource(const ResourceFolders &folders, const std::string &name,
                                              bool regional) {
    const std::string folder = regional ? folders.regional : folders.caches + "/Resources";
    auto path = pathInside(folder, name);
    if (!path)
        return serverError(kUnusableRequest);
    // The canonical path has no link left; one swapped in since is not followed.
    auto fd = platform::device::openFile(*path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd.ok())
        return fd.error();
    auto bytes = readWhole(*fd);
    ::close(*fd);
    return bytes;
}

} // namespace flc
