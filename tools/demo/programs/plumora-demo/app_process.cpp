/*
 * Runs a program as a child process and connects to its driver socket. Starting passes the child
 * the write end of a pipe, waits there for its ready line, and only then connects; stopping drops
 * the connection before signalling and reaping. The stored pid ties the two together: while it is
 * positive there is a child to end, even when starting failed after the spawn.
 */
#include "app_process.h"

#include <foundation/device_root.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr std::chrono::seconds kStopLimit{10};

platform::Error failure(const std::string &what) { return platform::Error::make("PlumoraDemo", 1, what); }

// Waits for the child's "ready" line; false when it ended, wrote something else or the limit passed.
bool awaitReady(int fd, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        // Recomputed each round, so interrupted polls and partial reads all draw on the one limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{fd, POLLIN, 0};
        int polled = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char buffer[16];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        // The line may come in pieces, such as "rea" then "dy\n".
        line.append(buffer, static_cast<size_t>(n));
    }
    // An exact match: extra bytes read along with the line make it fail.
    return line == "ready\n";
}

// Reaps the child within the limit; false when it is still running. Its end is awaited on a
// process descriptor; a kernel without them gets a plain blocking wait.
bool reap(pid_t pid, std::chrono::seconds limit) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        int polled;
        do
            polled = ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
        while (polled < 0 && errno == EINTR);
        ::close(fd);
        // Zero means the limit passed. Otherwise waitpid below collects the child, whose exit
        // status is not used.
        if (polled == 0)
            return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

} // namespace

AppProcess::~AppProcess() { stop(); }

platform::Status AppProcess::start(const std::string &program, const std::string &socketDevicePath,
                                   std::chrono::milliseconds limit) {
    auto socketHost = platform::device::hostPath(socketDevicePath);
    if (!socketHost.ok())
        return socketHost.error();
    // The child inherits the write end. The parent closes its own copy after the spawn, so a child
    // that dies early gives end of file in awaitReady instead of using up the limit.
    int ready[2];
    if (::pipe(ready) != 0)
        return platform::Error::posix(errno, "making the ready pipe");
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(Panelry::kDriverReadyFdEnvironment) + "=" + std::to_string(ready[1]));
    // Filled only once env is complete, since a growing env could move its strings and leave these
    // pointers dangling.
    std::vector<char *> envp;
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The child gets the device path, while the parent connects through the host path mapped from
    // it.
    std::string programArg = program, option = "--driver-socket", socketArg = socketDevicePath;
    char *argv[] = {programArg.data(), option.data(), socketArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // posix_spawn returns its error number rather than setting errno.
    if (spawned != 0) {
        ::close(ready[0]);
        // A failed spawn leaves the pid unspecified, and stop() must not signal a stray one.
        pid_ = -1;
        return platform::Error::posix(spawned, "starting " + program);
    }
    bool listening = awaitReady(ready[0], limit);
    ::close(ready[0]);
    // The child may still be running here; pid_ stays set so that stop() or the destructor ends
    // it.
    if (!listening)
        return failure(program + " did not serve its driver");
    auto client = Panelry::RemoteDriverClient::connect(*socketHost);
    if (!client.ok())
        return client.error();
    driver_ = std::move(*client);
    return {};
}

void AppProcess::stop() {
    driver_.reset();
    // Also a guard for kill, where 0 means the caller's process group and -1 every process it may
    // signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    if (!reap(pid_, kStopLimit)) {
        ::kill(pid_, SIGKILL);
        reap(pid_, kStopLimit);
    }
    // Makes a repeated stop(), such as the destructor's, do nothing.
    pid_ = -1;
}
