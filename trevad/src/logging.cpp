// The log writer: settings read once, the folder prepared again whenever it went or the device root
// changed, the link followed only to a name in the folder, and every file opened without following
// a link and checked to be a regular file before it is appended to.
#include <TrevadShared/logging.h>

#include "log_compression.h"

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/log.h>
#include <foundation/preferences.h>
#include <foundation/value.h>

#include <Tessivo/device_property.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace trevad {

using namespace platform;

namespace {

constexpr size_t kMaximumMessageBytes = 4096;

struct LogState {
    std::mutex mutex; // settings
    std::string identifier = "com.corvane.trevad";
    std::string name = "trevad";
    std::atomic<int> level{2};
    std::optional<std::string> logFile; // "LogFile" as a path
    // Logging queue only.
    int folderFd = -1;
    std::string folderRoot; // the device root the folder belongs to
    // Compressions.
    std::mutex compressMutex;
    std::condition_variable compressDone;
    int compressing = 0;
};

LogState &state() {
    static auto *s = new LogState; // logging may run while the process exits
    return *s;
}

std::string levelText(int level) {
    switch (level) {
    case 0:
        return "Emergency";
    case 1:
        return "Alert";
    case 2:
        return "Critical";
    case 3:
        return "Error";
    case 4:
        return "Warning";
    case 5:
        return "Notice";
    case 6:
        return "Info";
    default:
        return "Debug";
    }
}

std::string timestamp(const char *pattern) {
    const double unix = Clock::now().unixSeconds();
    time_t t = static_cast<time_t>(unix);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[64];
    std::strftime(text, sizeof text, pattern, &parts);
    return text;
}

std::string record(int level, std::string_view text) {
    std::string line = timestamp("%Y-%m-%d %H:%M:%S") + " " + levelText(level) + " ";
    line.reserve(line.size() + text.size() + 1);
    for (char c : text) {
        line.push_back(c);
        if (c == '\n')
            line.push_back('\t');
    }
    if (!line.empty() && line.back() == '\t' && line[line.size() - 2] == '\n')
        line.pop_back(); // a final line break ends the record
    else
        line.push_back('\n');
    return line;
}

// Appends to a regular file only, never through a link; `create` makes a new file exclusively.
bool appendAt(int dirFd, const std::string &name, std::string_view bytes, bool create) {
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    int fd = ::openat(dirFd, name.c_str(), flags, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (ok) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

bool folderGone(LogState &s) {
    if (s.folderFd < 0 || s.folderRoot != device::root())
        return true;
    struct stat st {};
    return ::fstat(s.folderFd, &st) != 0 || st.st_nlink == 0;
}

bool prepareFolder(LogState &s) {
    if (!folderGone(s))
        return true;
    if (s.folderFd >= 0)
        ::close(s.folderFd);
    s.folderFd = -1;
    s.folderRoot = device::root();
    const std::string folder = TVDLogFolder();
    auto host = device::hostPath(folder, device::FollowLast::No);
    if (!host.ok())
        return false;
    // Each level made 0755 when missing; the last must be a folder of ours, not a link.
    std::string partial;
    for (size_t at = 1; at <= host->size(); ++at)
        if (at == host->size() || (*host)[at] == '/') {
            partial = host->substr(0, at);
            if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST && at == host->size())
                log::toStdout("unable to create log directory\n");
        }
    s.folderFd = ::open(host->c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    return s.folderFd >= 0;
}

void startCompression(LogState &s, const std::string &name) {
    int fd = ::dup(s.folderFd);
    if (fd < 0)
        return;
    {
        std::lock_guard lock(s.compressMutex);
        ++s.compressing;
    }
    Queue::global(QoS::Background)->async([fd, name] {
        detail::compressLogFile(fd, name);
        ::close(fd);
        LogState &st = state();
        std::lock_guard lock(st.compressMutex);
        --st.compressing;
        st.compressDone.notify_all();
    });
}

void startNewFile(LogState &s, const std::string &link, std::string_view line) {
    const std::string base = s.name + "_" + timestamp("%Y-%m-%d-%H%M%S");
    std::string name = base + ".asl";
    // Rotations within one second get a counted name, never an existing file.
    for (int n = 1; !appendAt(s.folderFd, name, line, true); ++n) {
        if (errno != EEXIST || n > 1000)
            return;
        name = base + "-" + std::to_string(n) + ".asl";
    }
    ::unlinkat(s.folderFd, link.c_str(), 0);
    if (::symlinkat(name.c_str(), s.folderFd, link.c_str()) != 0)
        log::toStdout(platform::format("unable to create symlink from %@ to %@: %s\n", link, name,
                                       std::strerror(errno)));
}

void writeOnQueue(int level, const std::string &message) {
    LogState &s = state();
    const std::string text = message.size() > kMaximumMessageBytes ? "<Log message too large>" : message;
    const std::string line = record(level, text);
    std::optional<std::string> logFile;
    {
        std::lock_guard lock(s.mutex);
        logFile = s.logFile;
    }
    if (logFile) {
        // A path of the settings: appended to only as a regular file, else made new.
        auto host = device::hostPath(*logFile, device::FollowLast::No);
        if (host.ok()) {
            const auto slash = host->rfind('/');
            int dir =
                ::open(host->substr(0, slash == 0 ? 1 : slash).c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
            if (dir >= 0) {
                const std::string leaf = host->substr(slash + 1);
                if (!appendAt(dir, leaf, line, false) && errno == ENOENT)
                    appendAt(dir, leaf, line, true);
                ::close(dir);
            }
        }
        return;
    }
    if (!prepareFolder(s))
        return;
    const std::string link = s.name + ".asl";
    char target[1024];
    ssize_t n = ::readlinkat(s.folderFd, link.c_str(), target, sizeof target);
    if (n > 0 && static_cast<size_t>(n) < sizeof target) {
        const std::string name(target, static_cast<size_t>(n));
        struct stat st {};
        if (name.find('/') == std::string::npos &&
            ::fstatat(s.folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            if (static_cast<uint64_t>(st.st_size) <= kLogRotationBytes) {
                if (appendAt(s.folderFd, name, line, false))
                    return;
            } else {
                startCompression(s, name);
            }
        }
    }
    startNewFile(s, link, line);
}

} // namespace

void initialize_logging(std::string identifier) {
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    s.identifier = std::move(identifier);
    const auto dot = s.identifier.rfind('.');
    s.name = dot == std::string::npos ? s.identifier : s.identifier.substr(dot + 1);
    int level = 2;
    auto configured = preferences::copyValue("LogLevel", s.identifier);
    if (configured && configured->isInteger()) {
        level = static_cast<int>(configured->asInt64().value_or(2));
    } else {
        auto release = Tessivo::deviceProperty("ReleaseType");
        level = release && release->asText() && *release->asText() == "Internal" ? 7 : 2;
    }
    s.level = level;
    s.logFile.reset();
    if (auto file = preferences::copyValue("LogFile", s.identifier)) {
        if (file->asText())
            s.logFile = *file->asText();
        else
            log::toStdout(platform::format("'%@' preference key has unexpected type (%@)\n", "LogFile",
                                           platform::kindName(file->kind())));
    }
}

int TVDCurrentLogLevel() { return state().level.load(); }
bool TVDDebugLoggingEnabled() { return TVDCurrentLogLevel() == 7; }

QueueRef TVDGetLoggingQueue() {
    static QueueRef queue = Queue::serial("com.corvane.trevad.logging");
    return queue;
}

void TVDWriteLogMessage(int level, std::string message) {
    TVDGetLoggingQueue()->sync([&] { writeOnQueue(level, message); });
}

std::string TVDLogFolder() {
    std::lock_guard lock(state().mutex);
    return std::string(kLogFolderRoot) + "/" + state().name;
}

void TVDWaitForCompressions() {
    LogState &s = state();
    std::unique_lock lock(s.compressMutex);
    s.compressDone.wait(lock, [&] { return s.compressing == 0; });
}

} // namespace trevad
