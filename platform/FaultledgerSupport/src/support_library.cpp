#include <FaultledgerSupport/support_library.h>

#include <foundation/device_root.h>

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void *FLSOpenSupportLibrary(const std::string &devicePath, std::string *why) {
    auto say = [why](std::string text) {
        if (why)
            *why = std::move(text);
        return nullptr;
    };
    auto fd = platform::device::openFile(devicePath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd.ok())
        return say(fd.error().localizedDescription());
    struct stat file {
    }, root{};
    bool trusted = ::fstat(*fd, &file) == 0 && ::stat(platform::device::root().c_str(), &root) == 0 &&
                   S_ISREG(file.st_mode) && file.st_uid == root.st_uid &&
                   (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!trusted) {
        ::close(*fd);
        return say(devicePath +
                   " is not a regular file of the device's owner that only its owner may change");
    }
    // The very file checked is loaded, whatever happens to its path meanwhile. The loader knows a
    // library by its name, so each opening takes a descriptor number no earlier one had.
    static std::atomic<int> next{512};
    int numbered = ::fcntl(*fd, F_DUPFD_CLOEXEC, next.fetch_add(1));
    ::close(*fd);
    if (numbered < 0)
        return say("no descriptor for " + devicePath);
    std::string self = "/proc/self/fd/" + std::to_string(numbered);
    void *handle = ::dlopen(self.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ::close(numbered);
    if (!handle)
        return say(::dlerror());
    return handle;
}
