// Serving marks and the probe that reads them.
#include "serving_mark.h"

#include "registry.h"

#include <xpc/names.h>
#include <xpc/probe.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::xpc {

namespace detail {

namespace {

Result<std::string> markPath(const std::string &name, bool create) {
    PLATFORM_TRY_ASSIGN(std::string dir, serviceDirectory());
    std::string folder = dir + "/.served";
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return Error::posix(ec.value(), "create " + folder);
    }
    return folder + "/" + name;
}

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

} // namespace

Result<ServingMark> ServingMark::take(const std::string &name) {
    PLATFORM_TRY_ASSIGN(std::string path, markPath(name, true));
    // Read-only, so a mark file left by a server of another user still takes this one's lock.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return Error::posix(errno, "open " + path);
    FileDescriptor owned(fd);
    struct flock lock = wholeFile(F_RDLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
        return Error::posix(errno, "lock " + path);
    return ServingMark(std::move(owned));
}

bool isMarkedServed(const std::string &name) {
    auto path = markPath(name, false);
    if (!path.ok())
        return false;
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    FileDescriptor owned(fd);
    // Asking whether a write lock could be placed takes nothing: a server starting meanwhile is
    // never kept from its own lock.
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

} // namespace detail

bool isServiceRunning(std::string_view name) {
    std::string text(name);
    if (!isValidServiceName(text))
        return false;
    if (InProcess::enabled())
        return detail::inProcessListener(text) != nullptr;
    return detail::isMarkedServed(text);
}

} // namespace platform::xpc
