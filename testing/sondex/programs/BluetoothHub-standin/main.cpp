// BluetoothHub-standin: the Bluetooth daemon as far as the Bluetooth extension reaches it. It runs
// under the command name "BluetoothHub", writes its pid to "/var/run/BluetoothHub.pid", logs every
// user signal 2 it gets as a JSON line of its script's log ("BluetoothHub") and prints "ready" once
// it listens for them. It ends on SIGTERM or SIGINT, removing its pid file.
#include <LogAgents/standin_script.h>

#include <foundation/files.h>
#include <foundation/value.h>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

int main() {
    ::prctl(PR_SET_NAME, "BluetoothHub");
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR2);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    int fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (fd < 0)
        return 1;
    const char *pidFile = "/var/run/BluetoothHub.pid";
    (void)platform::files::createFolder("/var/run", true);
    if (!platform::files::writeAtomically(pidFile, std::to_string(::getpid()) + "\n").ok())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        signalfd_siginfo info{};
        if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        if (info.ssi_signo == SIGUSR2) {
            logagents::logRequest(
                "BluetoothHub",
                platform::Value::dictionary({{"signal", platform::Value("USR2")},
                                             {"from", platform::Value(static_cast<int64_t>(info.ssi_pid))}}));
            continue;
        }
        break;
    }
    (void)platform::files::removeItem(pidFile);
    return 0;
}
