/*
 * Hands out the scripted inspector when one is set and the Linux one otherwise, with a mutex
 * guarding the switch, and turns Linux signal, machine and error numbers into other forms.
 */
#include "task_inspector_hooks.h"

#include <csignal>
#include <cstring>
#include <mutex>

namespace kernel {

namespace {

std::mutex inspectorMutex;
std::shared_ptr<TaskInspector> scriptedInspector;

} // namespace

namespace hooks {
void setTaskInspector(std::shared_ptr<TaskInspector> inspector) {
    std::lock_guard lock(inspectorMutex);
    scriptedInspector = std::move(inspector);
}
} // namespace hooks

TaskInspector &taskInspector() {
    static const std::unique_ptr<TaskInspector> linux = makeLinuxTaskInspector();
    std::lock_guard lock(inspectorMutex);
    return scriptedInspector ? *scriptedInspector : *linux;
}

// Signals not listed keep their Linux number.
int platformSignal(int linuxSignal) {
    switch (linuxSignal) {
    case SIGBUS:
        return 10;
    case SIGUSR1:
        return 30;
    case SIGUSR2:
        return 31;
    case SIGCHLD:
        return 20;
    case SIGCONT:
        return 19;
    case SIGSTOP:
        return 17;
    case SIGTSTP:
        return 18;
    case SIGURG:
        return 16;
    case SIGIO:
        return 23;
    case SIGSYS:
        return 12;
    default:
        return linuxSignal;
    }
}

// 62 gives the answer of 3 plus 0x1000000, and 183 that of 40 likewise; an unknown machine gives
// 0.
int32_t cpuTypeOfMachine(uint16_t machine) {
    switch (machine) {
    case 3:
        return 7;
    case 62:
        return 0x1000007;
    case 40:
        return 12;
    case 183:
        return 0x100000C;
    default:
        return 0;
    }
}

std::string errorText(int error) {
    char buffer[256];
    // GNU strerror_r may return a fixed string and leave buffer untouched, so its return value is
    // what counts.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace kernel
