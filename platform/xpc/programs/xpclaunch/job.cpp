// Configurations and the life of one launched program.
#include "job.h"

#include "socket.h"

#include <xpc/activity.h>
#include <xpc/frame.h>
#include <xpc/jobs.h>

#include <foundation/device_root.h>
#include <foundation/plist.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace platform;
using platform::xpc::FileDescriptor;

namespace xpclaunch {

namespace {

// Uses lstat, so a symbolic link is judged itself and refused, whatever it points to. Mode 0644
// passes and 0664 fails on the group write bit; a path that cannot be examined fails too.
bool trustworthy(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    bool owner = st.st_uid == 0 || st.st_uid == ::geteuid();
    return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && !S_ISLNK(st.st_mode);
}

// "socketMode": an octal text of permission bits ("0660", "0666"); nothing but read and write bits.
std::optional<mode_t> parseSocketMode(const std::string &text) {
    // Checking length and digits first means strtoul never meets a sign, a space or an overflow.
    // "0660" passes both checks, while "0755" is refused below for its execute bits.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
        return std::nullopt;
    const auto mode = static_cast<mode_t>(std::strtoul(text.c_str(), nullptr, 8));
    if (mode & ~mode_t(0666))
        return std::nullopt;
    return mode;
}

// A file that cannot be opened reads as empty data, not as an error, which leaves the verdict to
// the plist parser.
Data readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

Result<JobConfig> readJobConfig(const std::string &path) {
    PLATFORM_TRY_ASSIGN(Value plist, plist::readValue(readFile(path)));
    JobConfig config;
    config.name = plist["name"].textOr();
    config.program = plist["program"].textOr();
    if (config.name.empty() || config.program.empty())
        return Error::make(kGeneralErrorDomain, kFileReadCorruptFileError,
                           path + ": needs \"name\" and \"program\"");
    // Said once here rather than by a program that can never start and would only be held as a
    // crash loop; its services stay unbound, so a client gets invalid at once.
    if (::access(config.program.c_str(), X_OK) != 0)
        return Error::make(kGeneralErrorDomain, kFileReadNoSuchFileError,
                           "program " + config.program + " is missing or not executable");
    if (const auto *args = plist["arguments"].asArray())
        for (const auto &a : *args)
            config.arguments.push_back(a.textOr());
    if (const auto *services = plist["services"].asArray())
        for (const auto &s : *services)
            config.services.push_back(s.textOr());
    config.events = plist["events"];
    config.activities = plist["activities"];
    // Without the key this is 0, and start() then passes no XPC_IDLE_EXIT at all.
    config.idleExit = plist["idleExit"].asDouble().value_or(0);
    config.runAtLoad = plist["runAtLoad"].asBool().value_or(false);
    config.keepAlive = plist["keepAlive"].asBool().value_or(false);
    // A missing key keeps the 0660 default, but a malformed one rejects the whole configuration,
    // so a typing mistake never silently changes who may connect.
    if (plist.find("socketMode")) {
        auto mode = parseSocketMode(plist["socketMode"].textOr());
        if (!mode)
            return Error::make(kGeneralErrorDomain, kFileReadCorruptFileError,
                               path + ": \"socketMode\" must be octal read and write bits such as \"0660\"");
        config.socketMode = *mode;
    }
    return config;
}

std::vector<JobConfig> readJobConfigs() {
    std::vector<JobConfig> configs;
    auto host = device::hostPath("/etc/xpc/services");
    if (!host.ok()) {
        std::fprintf(stderr, "xpclaunch: no service folder: %s\n",
                     host.error().localizedDescription().c_str());
        return configs;
    }
    std::string dir = *host;
    if (!trustworthy(dir)) {
        std::fprintf(stderr, "xpclaunch: %s is missing or not root-owned; running nothing\n", dir.c_str());
        return configs;
    }
    std::error_code ec;
    std::vector<std::string> paths;
    // With an error code given, a folder that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".plist")
            paths.push_back(entry.path().string());
    // Directory order is unspecified. Sorting makes the order in which the launcher binds sockets
    // and starts programs follow the file names on each run.
    std::sort(paths.begin(), paths.end());
    for (const auto &path : paths) {
        if (!trustworthy(path)) {
            std::fprintf(stderr, "xpclaunch: skipping %s: not root-owned or writable by others\n",
                         path.c_str());
            continue;
        }
        auto config = readJobConfig(path);
        if (!config.ok()) {
            std::fprintf(stderr, "xpclaunch: skipping %s: %s\n", path.c_str(),
                         config.error().localizedDescription().c_str());
            continue;
        }
        configs.push_back(std::move(config).value());
    }
    return configs;
}

// Adds one socket per service in the same order, so sockets_[i] belongs to config_.services[i];
// start() depends on that pairing. The first failure ends the loop, and main then drops the whole
// job.
Status Job::listen() {
    for (const auto &name : config_.services) {
        PLATFORM_TRY_ASSIGN(FileDescriptor fd, xpc::detail::listenOn(name, config_.socketMode));
        sockets_.push_back(std::move(fd));
    }
    return {};
}

Status Job::start(const Value &activityPlan) {
    MonotonicTime now = Clock::monotonic();
    // Success here does not mean that a process exists: a running or held job is left as it is.
    // Callers such as deliverPosts can therefore call this for every matching event.
    if (running() || held(now))
        return {};
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return Error::posix(errno, "socketpair");
    FileDescriptor ours(pair[0]), theirs(pair[1]);

    PLATFORM_TRY_ASSIGN(std::string logPath, device::hostPath("/var/log/" + config_.name + ".log"));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(logPath).parent_path(), ec);
    // Appending keeps the output of earlier runs. If the log cannot be opened the program still
    // starts, and writes to the launcher's own stdout and stderr.
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    // Services a and b on descriptors 5 and 6 give "a=5,b=6". The numbers hold in the child
    // because fork copies the descriptor table and exec keeps descriptors whose close-on-exec flag
    // is cleared.
    std::string listenFds;
    for (size_t i = 0; i < sockets_.size(); ++i)
        listenFds += (i ? "," : "") + config_.services[i] + "=" + std::to_string(sockets_[i].get());
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string item(*e);
        // Drops XPC_ variables the launcher itself inherited, so the program sees only those
        // appended below and no name appears twice.
        if (item.rfind("XPC_", 0) != 0)
            env.push_back(item);
    }
    env.push_back("XPC_LISTEN_FDS=" + listenFds);
    env.push_back("XPC_CHECKIN_FD=" + std::to_string(theirs.get()));
    env.push_back("XPC_SERVICE_NAME=" + config_.name);
    if (config_.idleExit > 0)
        env.push_back("XPC_IDLE_EXIT=" + std::to_string(config_.idleExit));
    if (activityPlan.size() > 0) {
        // Environment entries end at the first NUL byte, so the plan is written as XML text. If it
        // cannot be written, the program starts without a plan.
        auto plan = plist::write(activityPlan, plist::Format::XML);
        if (plan.ok())
            env.push_back(std::string(xpc::Activities::kPlanEnvironment) + "=" +
                          std::string(plan->begin(), plan->end()));
    }
    std::vector<std::string> args{config_.program};
    args.insert(args.end(), config_.arguments.begin(), config_.arguments.end());
    // These arrays point into the strings of args and env, so neither vector may change from here
    // until execve.
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // All strings and arrays are built before this point: the launcher may have other threads, and
    // a child forked from such a process may call only async-signal-safe functions until exec.
    pid_t pid = ::fork();
    if (pid < 0)
        return Error::posix(errno, "fork");
    // A failed execve is not reported by start(), which has already succeeded in the parent. It
    // shows up later as exit status 127 in exited(), where it can count as a quick exit.
    if (pid == 0) {
        // A program outlives no launcher: it could not be restarted or stopped by anyone.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The launcher blocks the signals it reads through a signalfd; its programs must not inherit that.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Only what the child is given survives exec: its sockets, the check-in and the log.
        for (const auto &s : sockets_)
            ::fcntl(s.get(), F_SETFD, 0);
        ::fcntl(theirs.get(), F_SETFD, 0);
        // Copies made by dup2 do not inherit close-on-exec, so 1 and 2 stay open in the program
        // while the original log descriptor closes at exec.
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (log >= 0)
        ::close(log);
    std::fprintf(stderr, "xpclaunch: started %s as pid %d\n", config_.name.c_str(), static_cast<int>(pid));
    // From here running() is true, so the launcher's poll loop stops watching this job's sockets
    // and leaves accepting to the program.
    pid_ = pid;
    platform::xpc::jobs::recordStarted(config_.name, pid);
    startedAt_ = now;
    checkIn_ = std::move(ours);
    return {};
}

void Job::exited(int status) {
    // Said for every end, so whoever started a program through the launcher can learn how it ended.
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "xpclaunch: %s (pid %d) was killed by signal %d\n", config_.name.c_str(),
                     static_cast<int>(pid_), WTERMSIG(status));
    else
        std::fprintf(stderr, "xpclaunch: %s (pid %d) exited with status %d\n", config_.name.c_str(),
                     static_cast<int>(pid_), WEXITSTATUS(status));
    platform::xpc::jobs::recordEnded(config_.name);
    // Cleared only after the log lines above have used it. The job can now be started again, and
    // its sockets return to the poll set unless it is held.
    pid_ = 0;
    // Until the next start, tell() finds no valid socket and does nothing.
    checkIn_.reset();
    MonotonicTime now = Clock::monotonic();
    // Five runs of 0.2 s each raise the count to 5 and set the hold. The count then returns to 0,
    // so another hold takes five more quick exits. A single run of 1 s or longer also clears it.
    if (now - startedAt_ < seconds(1)) {
        if (++quickExits_ >= 5) {
            std::fprintf(stderr, "xpclaunch: %s exited within 1 s five times running; held for 10 s\n",
                         config_.name.c_str());
            holdUntil_ = now + seconds(10);
            quickExits_ = 0;
        }
    } else {
        quickExits_ = 0;
    }
}

// Delivery is best effort: with no process, or when encoding or sending fails, the message is
// dropped and the caller is not told. A message sent right after start() waits in the socket
// buffer until the program reads it.
void Job::tell(const Value &message) {
    if (!checkIn_.valid())
        return;
    auto body = xpc::encodeBody(xpc::Message(message));
    if (!body.ok())
        return;
    xpc::FrameHeader header;
    header.bodyLength = static_cast<uint32_t>(body->size());
    (void)xpc::detail::sendFrame(checkIn_.get(), header, *body, {});
}

} // namespace xpclaunch
