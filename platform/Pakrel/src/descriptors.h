// A descriptor closed when it goes out of scope, and the names in an open folder.
#pragma once

#include <cerrno>
#include <dirent.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace Pakrel::detail {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The names in `folder` but "." and "..", read through a copy of the descriptor; 0 or an errno.
inline int listNames(int folder, std::vector<std::string> &names) {
    int listing = ::dup(folder);
    if (listing < 0)
        return errno;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        int error = errno;
        ::close(listing);
        return error;
    }
    while (dirent *entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return 0;
}

} // namespace Pakrel::detail
