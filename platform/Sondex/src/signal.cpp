// signal_USR2: a daemon of this device root found by its pid file, held by a pidfd while it is
// checked, so the signal reaches the process that was checked and no other.
#include <Sondex/log.h>
#include <Sondex/utils.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Sends SIGUSR2 to a daemon named by the caller. signal_USR2 checks the name, reads the pid file,
// opens a pidfd and then compares the process's command name and DEVICE_ROOT with what is
// expected. The order matters: the pidfd comes before the reads from /proc, and a zero signal
// after them shows that they described the same process. Each doubt ends in a log line and false.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    // The name becomes part of a path under /var/run, so a slash is not accepted. The cast keeps
    // negative char values away from isalnum, which is not defined for them.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// An entry that cannot be read gives an empty string, which the later comparisons treat as a
// mismatch.
std::string readProc(pid_t pid, const char *entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + entry, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The DEVICE_ROOT in a process's environment, or none.
std::optional<std::string> deviceRootOf(pid_t pid) {
    std::string environment = readProc(pid, "environ");
    constexpr std::string_view kKey = "DEVICE_ROOT=";
    size_t at = 0;
    // The entries are separated by zero bytes. In "A=1\0DEVICE_ROOT=/r\0" the first entry ends at
    // 3, the search goes on at 4, and the second entry yields "/r". A last entry without a zero
    // byte runs to the end of the text.
    while (at < environment.size()) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        std::string_view item(environment.data() + at, end - at);
        if (item.substr(0, kKey.size()) == kKey)
            return std::string(item.substr(kKey.size()));
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<pid_t> pidFromFile(const std::string &path) {
    auto bytes = platform::files::readFile(path);
    // A pid file holds a few digits, so anything above 32 bytes is refused before it is parsed.
    if (!bytes.ok() || bytes->size() > 32)
        return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // Only plain digits pass, so signs and inner spaces are refused. Nine digits at most keep the
    // value, up to 999999999, within a 32-bit pid_t.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return std::nullopt;
    long pid = std::strtol(text.c_str(), nullptr, 10);
    // Pid 1 is the init process and 0 is no single process, so neither is accepted; "412\n" gives
    // 412.
    return pid > 1 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

// Compares device and inode, so two spellings of one folder, or a link to it, count as the same.
// If either path cannot be examined the answer is no.
bool sameFolder(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

bool signal_USR2(const char *name) {
    // A null name becomes an empty one, which validName refuses.
    std::string daemon = name ? name : "";
    if (!validName(daemon)) {
        SDQLog(kSDQLogFailure, "signal_USR2: not a daemon name: %@", daemon);
        return false;
    }
    std::string pidFile = "/var/run/" + daemon + ".pid";
    auto pid = pidFromFile(pidFile);
    if (!pid) {
        SDQLog(kSDQLogFailure, "signal_USR2: no pid in %@", pidFile);
        return false;
    }
    // From here on the pidfd stands for this one process; if it exits and its number is given out
    // again, signals through the pidfd do not reach the newcomer.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (pidfd < 0) {
        SDQLog(kSDQLogFailure, "signal_USR2: %@ (pid %d) is not running", daemon, static_cast<int64_t>(*pid));
        return false;
    }
    // /proc speaks of the process the pidfd holds only while that process still lives, which the
    // zero signal after the checks confirms.
    std::string command = readProc(*pid, "comm");
    // The kernel ends comm with a newline, which would spoil the comparison.
    while (!command.empty() && command.back() == '\n')
        command.pop_back();
    auto root = deviceRootOf(*pid);
    bool alive = ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
    // Linux keeps only the first 15 characters of a command name, so the daemon's name is cut the
    // same way: "abcdefghijklmnopqr" is compared as "abcdefghijklmno". A process without
    // DEVICE_ROOT in its environment is not accepted.
    bool ours =
        alive && command == daemon.substr(0, 15) && root && sameFolder(*root, platform::device::root());
    bool sent = ours && ::syscall(SYS_pidfd_send_signal, pidfd, SIGUSR2, nullptr, 0) == 0;
    ::close(pidfd);
    // Covers a process that has exited, a failed check and a refused signal alike.
    if (!sent)
        SDQLog(kSDQLogFailure, "signal_USR2: pid %d of %@ is not %@ of this device",
               static_cast<int64_t>(*pid), pidFile, daemon);
    return sent;
}
