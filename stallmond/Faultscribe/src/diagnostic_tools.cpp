// Running the memory tools: spawned in a process group of their own, read by a thread of their
// own, waited for on the platform clock, killed and reaped at the limit.
#include <Faultscribe/diagnostic_tools.h>

#include <foundation/device_root.h>
#include <foundation/preferences.h>
#include <stallmond/log.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace Faultscribe {

using stallmond::textf;

namespace {

constexpr int64_t kDefaultLimitSeconds = 20;

// Shared by the reader thread and the waiting caller under the mutex. It lives on the caller's
// stack, so the thread must be joined before the caller returns.
struct Reading {
    std::mutex mutex;
    platform::ClockCondition changed;
    std::string output;
    int readError = 0, closeError = 0;
    bool done = false;
};

// Reads to the end of the pipe and closes it. Output past the limit is still read but dropped,
// because a tool facing a full pipe would block and never finish. The text is collected locally,
// and the lock is held only to hand it over.
void readAll(int fd, Reading &reading) {
    char piece[4096];
    std::string output;
    int readError = 0;
    for (;;) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0)
            break;
        if (output.size() < kToolOutputLimit)
            output.append(piece, std::min(static_cast<size_t>(n), kToolOutputLimit - output.size()));
    }
    int closeError = ::close(fd) == 0 ? 0 : errno;
    std::lock_guard lock(reading.mutex);
    reading.output = std::move(output);
    reading.readError = readError;
    reading.closeError = closeError;
    reading.done = true;
    reading.changed.notifyAll();
}

} // namespace

std::string runDiagnosticTool(const std::string &path, pid_t pid, platform::Duration limit) {
    auto host = platform::device::hostPath(path);
    if (!host.ok())
        return textf("Unable to open '%s' (errno %d)", path.c_str(), ENOENT);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the tool except for the copy made as its standard
    // output. The parent closes its own write end after the spawn, since the reader would
    // otherwise never see the end of the output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return textf("Unable to open '%s' (errno %d)", path.c_str(), errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose number is its pid, which is what
    // lets the kill below reach its own children too.
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string pidText = std::to_string(pid);
    std::string argument0 = path;
    char *argv[] = {argument0.data(), pidText.data(), nullptr};
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, host->c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    // posix_spawn() returns the error number itself and does not report through errno.
    if (spawned != 0) {
        ::close(fds[0]);
        return textf("Unable to open '%s' (errno %d)", path.c_str(), spawned);
    }
    Reading reading;
    std::thread reader([fd = fds[0], &reading] { readAll(fd, reading); });
    bool finished;
    {
        std::unique_lock lock(reading.mutex);
        finished = reading.changed.waitFor(lock, limit, [&] { return reading.done; });
    }
    // A tool that closed its output but runs on, or one past the limit, is ended with its group.
    int status = 0;
    // A result of 0 means the tool is still running. One that has already exited is reaped by this
    // call, and the later waitpid() then fails with ECHILD, which ends its loop.
    if (!finished || ::waitpid(child, &status, WNOHANG) == 0)
        ::kill(-child, SIGKILL);
    // Comes after the kill, which closes the group's write ends and so lets a blocked read return.
    // Once joined, the results can be read without the lock.
    reader.join();
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished)
        return textf("Timeout executing '%s'", path.c_str());
    if (reading.readError)
        return textf("\nError reading output from '%s' (errno %d)", path.c_str(), reading.readError);
    if (reading.closeError)
        return textf("\nError closing pipe of '%s' (errno %d)", path.c_str(), reading.closeError);
    return reading.output;
}

// The limit comes from an integer setting of at least 1, otherwise it is 20 seconds. It applies to
// each tool in turn, so with the default the two can take about 40 seconds together.
std::string diagnosticToolsSection(pid_t pid) {
    int64_t seconds = kDefaultLimitSeconds;
    auto setting = platform::preferences::copyValue("ExcDiagToolTimeout", "com.corvane.Faultledger");
    if (setting && setting->isInteger() && setting->asInt64().value_or(0) >= 1)
        seconds = *setting->asInt64();
    platform::Duration limit = std::chrono::duration_cast<platform::Duration>(std::chrono::seconds(seconds));
    return "\nDiagnostic Output: vmmap\n" + runDiagnosticTool(kVMMapPath, pid, limit) +
           "\nDiagnostic Output: heap\n" + runDiagnosticTool(kHeapPath, pid, limit);
}

} // namespace Faultscribe
