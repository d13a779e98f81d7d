// The Linux snapshot source: tasks and threads from /proc (read before any thread is stopped),
// load infos from the maps and the ELF files' build ids, memory from meminfo, and user frames for
// the named targets only, unwound with libdw one thread at a time.
#include "proc_reader.h"

#include <kernel/micro_snapshot.h>
#include <kernel/snapshot_format.h>
#include <kernel/stack_snapshot.h>

#include <elfutils/libdwfl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace kernel {

namespace {

MemoryRecord readMemory() {
    std::ifstream in("/proc/meminfo");
    std::map<std::string, uint64_t> kb;
    std::string key;
    uint64_t value = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // The key is read with its colon, which substr removes: "MemFree: 8192 kB" is stored as
        // MemFree = 8192. Lines without a number after the key are skipped.
        if (fields >> key >> value)
            kb[key.substr(0, key.size() - 1)] = value;
    }
    const uint64_t pageKb = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
    // Converts kilobytes to pages: with 4096-byte pages, pageKb is 4 and 8192 kB become 2048
    // pages. A name that meminfo did not list reads as 0, because the map's operator[] inserts a
    // zero.
    auto pages = [&](const char *name) { return static_cast<uint32_t>(kb[name] / (pageKb ? pageKb : 4)); };
    MemoryRecord m;
    m.freePages = pages("MemFree");
    m.activePages = pages("Active");
    m.inactivePages = pages("Inactive");
    m.wiredPages = pages("Unevictable") + pages("Mlocked");
    m.fileBackedPages = pages("Cached");
    m.throttledPages = pages("Writeback");
    return m;
}

// Turns the state letter of a /proc stat line into the record's state bits. A 'D' thread gets two
// bits, 0x1 | 0x8 = 0x9, and a letter not listed gives 0.
uint32_t threadState(char state) {
    switch (state) {
    case 'R':
        return 0x4; // TH_RUN
    case 'S':
        return 0x1; // TH_WAIT
    case 'D':
        return 0x1 | 0x8; // TH_WAIT | TH_UNINT
    case 'T':
    case 't':
        return 0x2; // TH_SUSP
    case 'Z':
    case 'X':
        return 0x10; // TH_TERMINATE
    case 'I':
        return 0x80; // TH_IDLE
    default:
        return 0;
    }
}

// Returns an empty string where the kernel has no Yama setting to read; allFrames() words that as
// "absent".
std::string yamaScope() {
    std::ifstream in("/proc/sys/kernel/yama/ptrace_scope");
    std::string scope;
    in >> scope;
    return scope;
}

// Frames unwind from each file's own call-frame tables and names come from its own symbol tables:
// separate debug files are not searched for (that search is most of a cold walk's cost).
int noSeparateDebugInfo(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *, const char *,
                        GElf_Word, char **) {
    // -1 tells libdwfl that no separate file was found, and it goes on with the module's own ELF
    // file.
    return -1;
}

// libdwfl keeps a pointer to this table, so it must outlive the sessions begun with it.
const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, noSeparateDebugInfo, nullptr, nullptr};

// Holds one libdwfl session on a process. `ok` is set only after the modules are reported and the
// attach succeeds; a step that fails leaves its reason in `why`, and the destructor still ends the
// session.
struct Unwinder {
    explicit Unwinder(pid_t target) : pid(target) {
        dwfl = dwfl_begin(&kCallbacks);
        if (!dwfl) {
            why = dwfl_errmsg(-1);
            return;
        }
        if (dwfl_linux_proc_report(dwfl, pid) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
            why = std::string("cannot read the process's modules: ") + dwfl_errmsg(-1);
            return;
        }
        // With false as the last argument, libdwfl stops and releases the threads itself. A
        // positive result is an errno and a negative one is libdwfl's own error, hence the two
        // ways to get the text.
        if (int e = dwfl_linux_proc_attach(dwfl, pid, false); e != 0) {
            why = std::string("cannot attach: ") + (e > 0 ? std::strerror(e) : dwfl_errmsg(-1));
            return;
        }
        ok = true;
    }
    ~Unwinder() {
        if (dwfl)
            dwfl_end(dwfl); // detaches from anything still attached
    }
    // Every thread's frames, in one walk of the process's threads: each thread is stopped only
    // while its frames are read, and let go before the next.
    std::map<pid_t, std::vector<uint64_t>> allFrames() {
        std::map<pid_t, std::vector<uint64_t>> out;
        // errno is read below after a thread has failed, so it is cleared first to keep an older
        // value from being reported as the reason.
        errno = 0;
        struct Walk {
            std::map<pid_t, std::vector<uint64_t>> *out;
            int error = 0;
        } walk{&out};
        dwfl_getthreads(
            dwfl,
            [](Dwfl_Thread *thread, void *arg) -> int {
                auto *w = static_cast<Walk *>(arg);
                // The entry is made before the unwinding, so a thread that yields no frames still
                // appears, with an empty list.
                auto &frames = (*w->out)[dwfl_thread_tid(thread)];
                int result = dwfl_thread_getframes(
                    thread,
                    [](Dwfl_Frame *state, void *framesArg) -> int {
                        auto *list = static_cast<std::vector<uint64_t> *>(framesArg);
                        Dwarf_Addr pc = 0;
                        bool activation = false;
                        if (!dwfl_frame_pc(state, &pc, &activation))
                            return DWARF_CB_ABORT;
                        list->push_back(pc);
                        // The abort at 256 frames ends this thread's stack only; the outer
                        // callback still returns DWARF_CB_OK and the walk goes on to the next
                        // thread.
                        return list->size() >= kMaximumFrames ? DWARF_CB_ABORT : DWARF_CB_OK;
                    },
                    &frames);
                // A non-zero result alone is no failure, as the cap on frames gives one too. Only
                // a thread without a single frame counts, and the first such error is kept, as -1
                // when errno says nothing.
                if (result != 0 && frames.empty() && !w->error)
                    w->error = errno ? errno : -1;
                return DWARF_CB_OK;
            },
            &walk);
        if (walk.error == EPERM || walk.error == EACCES)
            why = "ptrace refused (" + std::string(std::strerror(walk.error)) + ", yama ptrace_scope " +
                  (yamaScope().empty() ? "absent" : yamaScope()) + ")";
        else if (walk.error && out.empty() && why.empty())
            why = std::string("unwinding failed: ") + dwfl_errmsg(-1);
        return out;
    }
    pid_t pid;
    Dwfl *dwfl = nullptr;
    bool ok = false;
    std::string why;
};

class LinuxSource final : public StackSnapshotSource {
public:
    explicit LinuxSource(bool withNames) : withNames_(withNames) {}

    // Builds the whole snapshot in memory and copies it out at the end if it fits. A process that
    // has gone by the time it is read is skipped, so asking for a single vanished pid still
    // answers 0, with no task record.
    int take(pid_t pid, uint32_t flags, void *buffer, size_t capacity, size_t *size) override {
        // Linux keeps no micro-snapshots of past samples.
        if (flags & micro::kFlagMicroSnapshot)
            return ENOTSUP;
        // Held for the whole snapshot, so frameName() and framesRefused() wait for it to finish
        // and do not see half-filled results.
        std::lock_guard lock(mutex_);
        SnapshotBuilder builder;
        if (flags & snapshot::kFlagMemoryStatistics)
            builder.memory(readMemory());
        std::vector<pid_t> pids = pid == -1 ? proc::processesOf(::getuid()) : std::vector<pid_t>{pid};
        // One map is handed to each task's load-info reading in turn, so that what was found for
        // one process can serve the next.
        std::map<std::string, std::optional<UUIDBytes>> buildIds;
        refused_.clear();
        names_.clear();
        for (pid_t each : pids) {
            // Everything of the task is read before any of its threads is stopped.
            auto stat = proc::readStat("/proc/" + std::to_string(each) + "/stat");
            if (!stat)
                continue;
            TaskRecord task;
            task.pid = each;
            task.command = stat->command;
            task.residentPages = static_cast<uint32_t>(stat->residentPages);
            // Page faults are the sum of both kinds, while page-ins are the major ones alone: 900
            // minor and 12 major faults give 912 and 12.
            task.pageFaults = static_cast<uint32_t>(stat->minorFaults + stat->majorFaults);
            task.pageIns = static_cast<uint32_t>(stat->majorFaults);
            task.suspendCount = stat->state == 'T' ? 1 : 0;
            if (flags & snapshot::kFlagLoadInfo)
                task.loadInfos = proc::loadInfos(each, buildIds);
            std::vector<ThreadRecord> threads;
            for (pid_t tid : proc::threadsOf(each)) {
                auto threadStat = proc::readStat("/proc/" + std::to_string(each) + "/task/" +
                                                 std::to_string(tid) + "/stat");
                // A thread may exit between the listing and this read; it is then left out of the
                // snapshot.
                if (!threadStat)
                    continue;
                ThreadRecord thread;
                thread.threadId = static_cast<uint64_t>(tid);
                thread.state = threadState(threadStat->state);
                thread.userTime = proc::ticksToMach(threadStat->userTicks);
                thread.systemTime = proc::ticksToMach(threadStat->systemTicks);
                thread.scheduledPriority = static_cast<int32_t>(threadStat->priority);
                // Turns a nice value round so that a larger number means more urgent: nice 0 gives
                // 20, -20 gives 40 and 19 gives 1.
                thread.basePriority = static_cast<int32_t>(20 - threadStat->nice);
                threads.push_back(thread);
            }
            // Comes after the loop over the thread states because unwinding stops threads: a state
            // read meanwhile could be 't', which threadState() would record as suspended.
            if (isTarget(each))
                unwind(each, threads);
            builder.task(task);
            for (const auto &thread : threads)
                builder.thread(thread);
        }
        // Checked before anything is written, so on ENOSPC both the buffer and `*size` are left as
        // they were.
        if (builder.size() > capacity)
            return ENOSPC;
        std::memcpy(buffer, builder.bytes().data(), builder.size());
        *size = builder.size();
        return 0;
    }

    // Replaces the list, which then holds for later snapshots until it is set again. The first
    // eight positive pids are kept in the order given; zero and negative ones take up no place.
    void setFrameTargets(const std::vector<pid_t> &targets) override {
        std::lock_guard lock(mutex_);
        targets_.clear();
        for (pid_t target : targets)
            if (targets_.size() < kMaximumFrameTargets && target > 0)
                targets_.push_back(target);
    }

    std::string frameName(uint64_t address) const override {
        std::lock_guard lock(mutex_);
        // The key is the frame address exactly as recorded, although the lookup that found the
        // name used the byte before it.
        auto found = names_.find(address);
        return found == names_.end() ? std::string() : found->second;
    }

    std::string framesRefused() const override {
        std::lock_guard lock(mutex_);
        return refused_;
    }

private:
    bool isTarget(pid_t pid) const {
        for (pid_t target : targets_)
            if (target == pid)
                return true;
        return false;
    }

    // Adds frames to thread records that were already read, matching them by thread id. A thread
    // that started since then has no record, so its frames are dropped; one that has ended keeps
    // an empty list.
    void unwind(pid_t pid, std::vector<ThreadRecord> &threads) {
        Unwinder unwinder(pid);
        if (unwinder.ok) {
            auto frames = unwinder.allFrames();
            for (auto &thread : threads)
                if (auto found = frames.find(static_cast<pid_t>(thread.threadId)); found != frames.end())
                    thread.userFrames = std::move(found->second);
        }
        // Only the first reason of a snapshot is kept, so a later target's failure does not
        // replace an earlier one's.
        if (!unwinder.why.empty() && refused_.empty())
            refused_ = "no frames for pid " + std::to_string(pid) + ": " + unwinder.why;
        // The names are looked up here because the libdwfl session ends with `unwinder` when this
        // method returns.
        if (withNames_ && unwinder.ok)
            for (const auto &thread : threads)
                for (uint64_t pc : thread.userFrames) {
                    // Names are looked up once per address and snapshot.
                    if (names_.count(pc))
                        continue;
                    // A 5-byte call at 0x1000 returns to 0x1005, which may already belong to the
                    // next function when the call is the last instruction; 0x1004 still lies
                    // inside the caller.
                    Dwfl_Module *module = dwfl_addrmodule(unwinder.dwfl, pc - 1);
                    const char *name = module ? dwfl_module_addrname(module, pc - 1) : nullptr;
                    // An address without a name is stored as an empty string, so it is not looked
                    // up again in this snapshot.
                    names_.emplace(pc, name ? name : "");
                }
    }

    const bool withNames_;
    mutable std::mutex mutex_;
    std::vector<pid_t> targets_;
    std::string refused_;
    std::map<uint64_t, std::string> names_;
};

} // namespace

std::unique_ptr<StackSnapshotSource> makeLinuxSource(bool withNames) {
    return std::make_unique<LinuxSource>(withNames);
}

// The result has one entry for each address, in the same order, and they all stay empty if the
// modules cannot be read. It reports modules but does not attach, so the process is not stopped.
std::vector<std::string> symbolNames(pid_t pid, const std::vector<uint64_t> &addresses) {
    std::vector<std::string> out(addresses.size());
    Dwfl *dwfl = dwfl_begin(&kCallbacks);
    if (!dwfl)
        return out;
    if (dwfl_linux_proc_report(dwfl, pid) == 0 && dwfl_report_end(dwfl, nullptr, nullptr) == 0)
        for (size_t i = 0; i < addresses.size(); ++i) {
            // A return address points after its call; the call's own byte names the caller.
            Dwarf_Addr at = addresses[i] ? addresses[i] - 1 : 0;
            Dwfl_Module *module = dwfl_addrmodule(dwfl, at);
            const char *name = module ? dwfl_module_addrname(module, at) : nullptr;
            // The text belongs to the libdwfl session, so it is copied into the result before
            // dwfl_end() below frees it.
            out[i] = name ? name : "";
        }
    dwfl_end(dwfl);
    return out;
}

} // namespace kernel
