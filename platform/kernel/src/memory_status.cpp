/*
 * Answers memory status queries on Linux from /proc: a priority list of the user's own processes,
 * built from their OOM scores, and a pressure level. An installed hook takes over a whole query
 * before /proc is read. The foreground pids are set separately, kept under their own mutex, and
 * only mark entries in the list.
 */
#include "hooks.h"
#include "proc_reader.h"

#include <kernel/memory_status.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace kernel {

namespace {

std::mutex gForegroundMutex;
std::vector<pid_t> gForeground;

std::vector<PriorityEntry> linuxList() {
    std::vector<pid_t> foreground;
    {
        std::lock_guard lock(gForegroundMutex);
        // Copied so that the lock is not held during the slow walk through /proc.
        foreground = gForeground;
    }
    std::vector<PriorityEntry> out;
    for (pid_t pid : proc::processesOf(::getuid())) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/oom_score_adj");
        int score = 0;
        // A process can exit between the listing and this read; it is then left out.
        if (!(in >> score))
            continue;
        PriorityEntry entry;
        entry.pid = pid;
        entry.priority = priorityBandForOomScore(score);
        if (std::find(foreground.begin(), foreground.end(), pid) != foreground.end())
            entry.userData |= kUserDataForeground;
        out.push_back(entry);
    }
    return out;
}

// The memory pressure's "some avg10", in whole percent; 0 when the kernel has no pressure file.
int pressureLevel() {
    std::ifstream in("/proc/pressure/memory");
    std::string word;
    // The "some" line comes first in the file, so the first avg10 is the one wanted: "avg10=12.60"
    // gives 13.
    while (in >> word)
        if (word.rfind("avg10=", 0) == 0)
            return static_cast<int>(std::lround(std::strtod(word.c_str() + 6, nullptr)));
    return 0;
}

} // namespace

// Turns the scale round, since a high OOM score means killed sooner and a high band means kept
// longer: -1000 gives 20, 0 gives 10, 1000 gives 0. Scores outside that range are clamped first.
int32_t priorityBandForOomScore(int oomScoreAdj) {
    int clamped = std::clamp(oomScoreAdj, -1000, 1000);
    return static_cast<int32_t>(20 - (clamped + 1000) / 100);
}

// Replaces the whole set; nothing is merged with the earlier pids.
void setForegroundPids(std::vector<pid_t> pids) {
    std::lock_guard lock(gForegroundMutex);
    gForeground = std::move(pids);
}

int memorystatus_control(int command, pid_t, uint32_t, void *buffer, size_t size) {
    {
        std::lock_guard lock(hooks::hooks().mutex);
        // The hook runs with the hooks mutex held, so code that takes the same lock cannot replace
        // it during the call.
        if (hooks::hooks().memoryStatus)
            return hooks::hooks().memoryStatus(command, buffer, size);
    }
    if (command == kMemoryStatusLevel)
        return pressureLevel();
    if (command != kMemoryStatusPriorityList) {
        errno = EINVAL;
        return -1;
    }
    auto list = linuxList();
    size_t bytes = list.size() * kPriorityEntrySize;
    // A null buffer asks for the size needed. The list is built anew on each call, so it may have
    // grown by the time the caller comes back with a buffer.
    if (!buffer)
        return static_cast<int>(bytes);
    // Rounds the room down to whole entries: space for two and a half entries receives two. The
    // return value is the bytes copied.
    size_t whole = std::min(bytes, size / kPriorityEntrySize * kPriorityEntrySize);
    std::memcpy(buffer, list.data(), whole);
    return static_cast<int>(whole);
}

} // namespace kernel
