// A scripted task inspector for tests (library kernel_testing): one process with its facts,
// registers and memory, each call able to fail with an errno; attach and detach are counted.
//
// Invariants: set the fields before use; the inspector's calls lock, so a report may run on
// another thread. reset() (kernel/testing.h) puts the Linux inspector back.
#pragma once

#include <kernel/task_inspector.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kernel::testkit {

class ScriptedTask final : public TaskInspector {
public:
    enum class Call {
        TaskForPid,
        PidForTask,
        Attach,
        Detach,
        DirtyFlags,
        ProcessRecord,
        ExecutableUUID,
        ProcessInformation,
        CodeSigning,
        ThreadState,
        ThreadIdentifier,
        LoaderInformation,
        ReadPages
    };

    pid_t pid = 0;
    task_t task = 0;
    uint32_t dirty = 0;
    kernel::ProcessRecord record;
    UUIDBytes uuid{};
    ProcessInformation process;
    std::map<pid_t, ProcessInformation> others; // by pid (the parent)
    uint32_t codeSigning = 0;
    std::map<thread_t, std::vector<uint32_t>> states; // any flavour answers these words
    std::map<thread_t, uint64_t> threadIds;
    LoaderInformation loader;
    std::map<uint64_t, std::vector<uint8_t>> memory; // bytes at each address
    std::map<Call, int> failures;

    // Puts `bytes` at `address` (one region).
    void poke(uint64_t address, std::vector<uint8_t> bytes);
    void pokeText(uint64_t address, const std::string &text);
    void pokePointer(uint64_t address, uint64_t value);
    void fail(Call call, int error);

    int attaches() const;
    int detaches() const;

    int taskForPid(pid_t pid, task_t *task) override;
    int pidForTask(task_t task, pid_t *pid) override;
    int attach(pid_t pid) override;
    int detach(pid_t pid) override;
    int dirtyFlags(pid_t pid, uint32_t *flags) override;
    int processRecord(pid_t pid, kernel::ProcessRecord *record) override;
    int executableUUID(pid_t pid, UUIDBytes *uuid) override;
    int processInformation(pid_t pid, ProcessInformation *info) override;
    int codeSigningStatus(pid_t pid, uint32_t *status) override;
    int threadState(task_t task, thread_t thread, int32_t flavor, std::vector<uint32_t> *words) override;
    int threadIdentifier(task_t task, thread_t thread, uint64_t *threadId) override;
    int loaderInformation(task_t task, LoaderInformation *info) override;
    int readPages(task_t task, uint64_t address, size_t size, std::vector<uint8_t> *pages) override;

private:
    int failure(Call call) const;
    mutable std::mutex mutex_;
    int attaches_ = 0, detaches_ = 0;
};

// The inspector every taskInspector() call answers with until reset (nullptr: Linux again).
void useTaskInspector(std::shared_ptr<TaskInspector> inspector);

} // namespace kernel::testkit
