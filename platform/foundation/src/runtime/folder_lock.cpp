// Folder locks (see foundation/folder_lock.h).
#include <foundation/folder_lock.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::files {

// Takes an exclusive flock on the folder at construction, waiting for other holders and retrying
// after a signal, and gives it up by closing the descriptor.
FolderLock::FolderLock(const std::string &hostFolder)
    : fd_(::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace platform::files
