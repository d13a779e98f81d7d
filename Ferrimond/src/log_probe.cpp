// Probing candidate logs: the same system calls a walk would make, spread over a few threads, each
// writing only its own probes.
#include "log_probe.h"

#include <Ferrimond/proxied_device.h>

#include <foundation/clock.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace ferrimond {

namespace {

// Below this many probes a thread costs more than it saves.
constexpr size_t kProbesPerThread = 64;
constexpr unsigned kMaximumThreads = 4;

// Shifts the Unix time to the reference date, the scale that `cutoff` uses.
double modificationSeconds(const struct stat &st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9 -
           platform::Date::kReferenceToUnixEpoch;
}

void probe(int folderFd, LogProbe &p, double cutoff) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; such a file is then
    // turned away by the S_ISREG test.
    int fd = ::openat(folderFd, p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        p.openError = errno;
        return;
    }
    struct stat st {};
    p.regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (p.regular) {
        p.size = static_cast<int64_t>(st.st_size);
        p.modified = modificationSeconds(st);
        if (p.wantsFirstLine)
            p.firstLine = readFirstLine(fd);
        double stamp = 0;
        p.inFlight =
            ::fgetxattr(fd, "user.srx-timestamp", &stamp, sizeof stamp) == sizeof stamp && stamp > cutoff;
        if (p.inFlight) {
            char tracker[128];
            // The length comes from the call, not from a terminator. A value over 127 bytes makes
            // the read fail, so the log stays in flight without a tracker.
            ssize_t n = ::fgetxattr(fd, "user.srx-tracker", tracker, 127);
            if (n > 0)
                p.tracker.emplace(tracker, static_cast<size_t>(n));
        }
    }
    ::close(fd);
}

} // namespace

// Reads at offset 0 without moving the descriptor's position. An empty file is no read error: it
// ends as "missing" in `why`.
FirstLine readFirstLine(int fd) {
    FirstLine out;
    platform::Data line(1024);
    ssize_t n = ::pread(fd, line.data(), line.size(), 0);
    if (n < 0) {
        out.readError = errno;
        return out;
    }
    line.resize(static_cast<size_t>(n));
    out.bugType = bugTypeOfFirstLine(line, &out.why);
    return out;
}

void probeLogs(int folderFd, std::vector<LogProbe> &probes, double cutoff) {
    // 100 probes give one thread and 300 give four, if the machine has as many. The inner max
    // covers hardware_concurrency() returning 0, which would put the upper bound below the lower
    // one.
    const unsigned threads = static_cast<unsigned>(
        std::clamp<size_t>(probes.size() / kProbesPerThread, 1,
                           std::min(kMaximumThreads, std::max(1u, std::thread::hardware_concurrency()))));
    // Rounded up so that no probe is left over: 301 probes on 4 threads make shares of 76, 76, 76
    // and 73.
    const size_t each = (probes.size() + threads - 1) / threads;
    auto share = [&](unsigned index) {
        for (size_t i = index * each; i < std::min(probes.size(), (index + 1) * each); ++i)
            probe(folderFd, probes[i], cutoff);
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(share, t);
    // The caller's thread does the first share itself. The helpers use `share` and `probes` by
    // reference, so they must be joined before this returns.
    share(0);
    for (auto &helper : helpers)
        helper.join();
}

} // namespace ferrimond
