// Job records of the launcher: one small file per running job, written atomically.
#include <xpc/jobs.h>
#include <xpc/names.h>

#include <foundation/device_root.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::xpc {

namespace {

// Returns the record's path, or nothing for an invalid label or when the folder cannot be
// resolved. The label becomes a file name, so it is checked before any path is built.
std::optional<std::string> recordPath(std::string_view label, bool create) {
    if (!isValidServiceName(label))
        return std::nullopt;
    // Only a start makes the folders: a job ending after its root was removed must not bring the
    // root's service folder back.
    std::string folder;
    if (create) {
        auto dir = serviceDirectory();
        if (!dir.ok())
            return std::nullopt;
        folder = *dir + "/jobs";
        ::mkdir(folder.c_str(), 0755);
    } else {
        auto host = device::hostPath("/run/xpc/jobs");
        if (!host.ok())
            return std::nullopt;
        folder = *host;
    }
    return folder + "/" + std::string(label);
}

} // namespace

// Gives the PID of a running job, or nothing when the record is absent, empty or names a process
// that no longer exists.
std::optional<Value> copyJobDictionary(std::string_view label) {
    auto path = recordPath(label, false);
    if (!path)
        return std::nullopt;
    int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // One byte is held back so the text stays zero-terminated for strtol: at most 31 characters
    // are read, and "4321" gives 4321.
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    const long pid = std::strtol(text, nullptr, 10);
    // Signal 0 only probes. Any failure other than ESRCH, such as EPERM for another user's
    // process, still means the process exists. Values of 0 or below are turned away first, because
    // kill would address process groups with them.
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
        return std::nullopt;
    return Value::dictionary({{"PID", static_cast<int64_t>(pid)}});
}

namespace jobs {

void recordStarted(std::string_view label, pid_t pid) {
    auto path = recordPath(label, true);
    if (!path)
        return;
    // Kept in the same folder so that rename replaces the record in one step; a reader finds the
    // old text or the new, never half a number.
    const std::string temporary = *path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = std::to_string(pid);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path->c_str()) != 0)
        ::unlink(temporary.c_str());
}

void recordEnded(std::string_view label) {
    if (auto path = recordPath(label, false))
        ::unlink(path->c_str());
}

} // namespace jobs

} // namespace platform::xpc
