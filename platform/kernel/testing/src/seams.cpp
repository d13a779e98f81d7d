/*
 * Drives the snapshot, memory-status, thread-cap and system-info hooks from tests. Each setter
 * stores its value in the shared hooks under their mutex, where the kernel calls read it.
 * ScriptedSource keeps its script under a mutex of its own, so a test can change it while another
 * thread takes snapshots.
 */
#include "hooks.h"

#include <kernel/testing.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kernel::testkit {

int ScriptedSource::take(pid_t pid, uint32_t flags, void *buffer, size_t capacity, size_t *size) {
    std::lock_guard lock(mutex_);
    // Recorded before any check, so refused calls show up in calls() too.
    calls_.push_back({pid, flags, capacity, targets_});
    if (error_)
        return error_;
    if (buffers_.empty())
        return ENOENT;
    const auto &bytes = buffers_[std::min(next_, buffers_.size() - 1)];
    // A call refused for space still uses up its turn.
    ++next_;
    if (capacity < spaceNeeded_ || capacity < bytes.size())
        return ENOSPC;
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    *size = bytes.size();
    return 0;
}

void ScriptedSource::setFrameTargets(const std::vector<pid_t> &targets) {
    std::lock_guard lock(mutex_);
    targets_ = targets;
}

void ScriptedSource::failWith(int error) {
    std::lock_guard lock(mutex_);
    error_ = error;
}

void ScriptedSource::needSpace(size_t bytes) {
    std::lock_guard lock(mutex_);
    spaceNeeded_ = bytes;
}

std::vector<ScriptedSource::Call> ScriptedSource::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::unique_ptr<StackSnapshotSource> filesSource() { return configuredSource(); }

void useSource(std::shared_ptr<StackSnapshotSource> source) {
    std::lock_guard lock(hooks::hooks().mutex);
    hooks::hooks().source = std::move(source);
}

void scriptMemoryStatus(std::optional<MemoryStatusScript> script) {
    std::lock_guard lock(hooks::hooks().mutex);
    if (!script) {
        hooks::hooks().memoryStatus = nullptr;
        return;
    }
    // The lambda owns a copy of the script, so the caller's may go away.
    hooks::hooks().memoryStatus = [s = *script](int command, void *buffer, size_t size) -> int {
        // The level is answered before the error is looked at, so `error` can't fail it.
        if (command == kMemoryStatusLevel)
            return s.level;
        if (s.error) {
            errno = s.error;
            return -1;
        }
        size_t bytes = s.entries.size() * kPriorityEntrySize;
        if (!buffer)
            return static_cast<int>(bytes);
        // Cuts to whole entries: with 24-byte entries and a size of 30, 30 / 24 * 24 gives 24; a
        // shortBy of 4 then leaves 20.
        size_t whole = std::min(bytes, size / kPriorityEntrySize * kPriorityEntrySize);
        whole = whole > s.shortBy ? whole - s.shortBy : 0;
        std::memcpy(buffer, s.entries.data(), whole);
        return static_cast<int>(whole);
    };
}

void failThreadCap(int error) {
    std::lock_guard lock(hooks::hooks().mutex);
    hooks::hooks().capError = error;
}

void setSystemInfo(std::optional<SystemInfo> info) {
    std::lock_guard lock(hooks::hooks().mutex);
    hooks::hooks().systemInfo = std::move(info);
}

void reset() {
    // These setters take the non-recursive hooks mutex themselves, so reset() must not hold it.
    useSource(nullptr);
    scriptMemoryStatus(std::nullopt);
    failThreadCap(0);
    setSystemInfo(std::nullopt);
    setForegroundPids({});
}

} // namespace kernel::testkit
