// The kernel's task calls a crash report gathers with: task and pid of each other, attaching to
// a process, its dirty flags, process record, executable UUID, process-information object,
// code-signing word, a thread's registers, the loader record and whole-page memory reads.
//
// Invariants:
// - Every call answers 0 (or a value) or an errno; none blocks on the target for long.
// - On Linux the pid is the task, and only processes of the caller's uid are inspected (others:
//   EPERM). Attaching stops every thread of the process (PTRACE_SEIZE + PTRACE_INTERRUPT) until
//   detach; dirty flags and the loader record are not kept by Linux (ENOTSUP).
// - A test's inspector (kernel/task_testing.h) goes ahead of the Linux one.
#pragma once

#include <kernel/snapshot_builder.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kernel {

using task_t = int32_t;
using thread_t = int64_t;
inline constexpr task_t kNoTask = -1;
inline constexpr thread_t kNoThread = -1;

// Flavours of a thread's registers: the 32-bit ARM general registers, none, and the native
// registers of a Linux thread (its user_regs_struct as 32-bit words).
inline constexpr int32_t kThreadStateARM = 1;
inline constexpr int32_t kThreadStateNone = 5;
inline constexpr int32_t kThreadStateLinux = 0x4c;

inline constexpr uint32_t kProcessFlag64Bit = 0x4;

struct ProcessRecord {
    pid_t ppid = 0;
    uid_t uid = 0;
    uint32_t flags = 0; // kProcessFlag64Bit
    int64_t startSeconds = 0, startMicroseconds = 0;
};

struct ProcessInformation {
    std::string name, tableName, executablePath;
    int32_t cpuType = 0;
    std::vector<std::string> environment; // "KEY=value" strings as the process holds them
};

struct LoaderInformation {
    uint64_t address = 0;
    int32_t format = 0; // 0: 32-bit record, 1: 64-bit record
};

class TaskInspector {
public:
    virtual ~TaskInspector() = default;
    virtual int taskForPid(pid_t pid, task_t *task) = 0;
    virtual int pidForTask(task_t task, pid_t *pid) = 0;
    virtual int attach(pid_t pid) = 0;
    virtual int detach(pid_t pid) = 0;
    virtual int dirtyFlags(pid_t pid, uint32_t *flags) = 0;
    virtual int processRecord(pid_t pid, ProcessRecord *record) = 0;
    virtual int executableUUID(pid_t pid, UUIDBytes *uuid) = 0;
    virtual int processInformation(pid_t pid, ProcessInformation *info) = 0;
    virtual int codeSigningStatus(pid_t pid, uint32_t *status) = 0;
    // The registers of a thread of the task in the flavour given (`words` resized to the count).
    virtual int threadState(task_t task, thread_t thread, int32_t flavor, std::vector<uint32_t> *words) = 0;
    // The identifier of a thread (its 64-bit id).
    virtual int threadIdentifier(task_t task, thread_t thread, uint64_t *threadId) = 0;
    virtual int loaderInformation(task_t task, LoaderInformation *info) = 0;
    // The whole pages covering [address, address + size): `pages` starts at the page of `address`.
    virtual int readPages(task_t task, uint64_t address, size_t size, std::vector<uint8_t> *pages) = 0;
};

// The process's inspector (see Invariants).
TaskInspector &taskInspector();

// The Linux inspector, made anew.
std::unique_ptr<TaskInspector> makeLinuxTaskInspector();

// A Linux signal number as the platform numbers it (SIGBUS 10, SIGUSR1 30, ...); others unchanged.
int platformSignal(int linuxSignal);

// The platform's processor type of an ELF e_machine (3 → 7, 62 → 0x1000007, 40 → 12,
// 183 → 0x100000C; 0 for others).
int32_t cpuTypeOfMachine(uint16_t machine);

// The error text of an errno (strerror's, safe from any thread).
std::string errorText(int error);

} // namespace kernel
