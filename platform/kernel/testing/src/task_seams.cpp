/*
 * Plays one process for tests out of the fields of ScriptedTask. A query takes mutex_, looks up a
 * planned errno in failures, and then copies its answer out, so a failed query leaves the output
 * untouched. readPages() rebuilds whole pages from the poked regions, and useTaskInspector() makes
 * such an object the one that taskInspector() returns.
 */
#include "task_inspector_hooks.h"

#include <kernel/task_testing.h>

#include <testing/seams.h>

#include <cerrno>
#include <cstring>

namespace kernel::testkit {

namespace {

constexpr uint64_t kPage = 4096;

// A null inspector makes taskInspector() fall back to the Linux one.
const bool kRegistered =
    testing_support::seams::registerReset("kernel-task", [] { useTaskInspector(nullptr); });

} // namespace

void useTaskInspector(std::shared_ptr<TaskInspector> inspector) {
    (void)kRegistered;
    hooks::setTaskInspector(std::move(inspector));
}

void ScriptedTask::poke(uint64_t address, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // Replaces a region that starts at the same address; regions elsewhere stay, even if they
    // overlap.
    memory[address] = std::move(bytes);
}

void ScriptedTask::pokeText(uint64_t address, const std::string &text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The closing zero lets a reader find the end of the string.
    bytes.push_back(0);
    // poke() takes mutex_ itself, so it must not be held here.
    poke(address, std::move(bytes));
}

void ScriptedTask::pokePointer(uint64_t address, uint64_t value) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    poke(address, std::move(bytes));
}

void ScriptedTask::fail(Call call, int error) {
    std::lock_guard lock(mutex_);
    // Lasts until changed; an error of 0 makes the call succeed again.
    failures[call] = error;
}

int ScriptedTask::attaches() const {
    std::lock_guard lock(mutex_);
    return attaches_;
}

int ScriptedTask::detaches() const {
    std::lock_guard lock(mutex_);
    return detaches_;
}

// Callers hold mutex_ already: it is not recursive, so locking here would deadlock. 0 means no
// failure is planned.
int ScriptedTask::failure(Call call) const {
    auto found = failures.find(call);
    return found == failures.end() ? 0 : found->second;
}

int ScriptedTask::taskForPid(pid_t asked, task_t *out) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::TaskForPid))
        return e;
    if (asked != pid)
        return ESRCH;
    *out = task;
    return 0;
}

int ScriptedTask::pidForTask(task_t asked, pid_t *out) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::PidForTask))
        return e;
    if (asked != task)
        return ESRCH;
    *out = pid;
    return 0;
}

int ScriptedTask::attach(pid_t) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::Attach))
        return e;
    ++attaches_;
    return 0;
}

int ScriptedTask::detach(pid_t) {
    std::lock_guard lock(mutex_);
    // Counted before the planned failure is looked up, unlike in attach(), so a failing detach
    // still shows in detaches().
    ++detaches_;
    return failure(Call::Detach);
}

int ScriptedTask::dirtyFlags(pid_t, uint32_t *flags) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::DirtyFlags))
        return e;
    *flags = dirty;
    return 0;
}

int ScriptedTask::processRecord(pid_t, kernel::ProcessRecord *out) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::ProcessRecord))
        return e;
    *out = record;
    return 0;
}

int ScriptedTask::executableUUID(pid_t, UUIDBytes *out) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::ExecutableUUID))
        return e;
    *out = uuid;
    return 0;
}

int ScriptedTask::processInformation(pid_t asked, ProcessInformation *out) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::ProcessInformation))
        return e;
    // The main process comes first, so an entry in `others` under the same pid is never reached.
    if (asked == pid) {
        *out = process;
        return 0;
    }
    auto other = others.find(asked);
    if (other == others.end())
        return ESRCH;
    *out = other->second;
    return 0;
}

int ScriptedTask::codeSigningStatus(pid_t, uint32_t *out) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::CodeSigning))
        return e;
    *out = codeSigning;
    return 0;
}

int ScriptedTask::threadState(task_t, thread_t thread, int32_t, std::vector<uint32_t> *words) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::ThreadState))
        return e;
    auto found = states.find(thread);
    if (found == states.end())
        return EINVAL;
    *words = found->second;
    return 0;
}

int ScriptedTask::threadIdentifier(task_t, thread_t thread, uint64_t *out) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::ThreadIdentifier))
        return e;
    auto found = threadIds.find(thread);
    if (found == threadIds.end())
        return ESRCH;
    *out = found->second;
    return 0;
}

int ScriptedTask::loaderInformation(task_t, LoaderInformation *out) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::LoaderInformation))
        return e;
    *out = loader;
    return 0;
}

int ScriptedTask::readPages(task_t, uint64_t address, size_t size, std::vector<uint8_t> *pages) {
    std::lock_guard lock(mutex_);
    if (int e = failure(Call::ReadPages))
        return e;
    // Rounds out to whole pages: for address 0x1ffc and size 8, first is 0x1000 and end 0x3000, so
    // 8192 bytes come back, not 8.
    uint64_t first = address / kPage * kPage;
    uint64_t end = (address + size + kPage - 1) / kPage * kPage;
    std::vector<uint8_t> out(static_cast<size_t>(end - first));
    // Tells poked bytes from the zeros that fill the gaps. Just the first byte asked for is
    // checked, so a read running on into unpoked memory succeeds with zeros there. A size of 0
    // skips the check, as `known` may then be empty.
    std::vector<bool> known(out.size());
    // The map runs in address order, so where regions overlap the one that starts higher wins.
    for (const auto &[at, bytes] : memory)
        for (size_t i = 0; i < bytes.size(); ++i)
            if (at + i >= first && at + i < end) {
                out[at + i - first] = bytes[i];
                known[at + i - first] = true;
            }
    // Memory no poke put there is unmapped: a read that starts in it fails.
    if (size > 0 && !known[address - first])
        return EFAULT;
    *pages = std::move(out);
    return 0;
}

} // namespace kernel::testkit
