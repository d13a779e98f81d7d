// The Linux task inspector: the pid is the task, /proc tells the process's facts, ptrace stops
// and lets go of its threads, process_vm_readv reads its memory.
#include "proc_reader.h"

#include <kernel/task_inspector.h>

#include <cerrno>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kernel {

namespace {

// Nothing is checked here: the path of a pid that has gone simply fails when it is opened.
std::string procPath(pid_t pid, const char *leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Reads to the end of the stream instead of asking for a size first, since /proc files report a
// size of zero. A file that cannot be opened gives an empty string, so callers must take "empty"
// as "no data".
std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fields of a stat line after the command's last ")", from field 3 (the state) on.
std::vector<std::string> statFields(pid_t pid) {
    std::string text = readWhole(procPath(pid, "stat"));
    auto close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    // Index i holds field i + 3, so the parent (field 4) is at index 1 and the start time (field
    // 22) at index 19.
    std::istringstream in(text.substr(close + 1));
    std::string field;
    while (in >> field)
        fields.push_back(field);
    return fields;
}

struct ElfFacts {
    uint16_t machine = 0;
    bool is64Bit = false;
};

// Opens the /proc link itself, not the path it names, so it still works when the executable has
// been moved or deleted. Gives nothing for a process without an executable, such as a kernel
// thread.
std::optional<ElfFacts> elfOf(pid_t pid) {
    int fd = ::open(procPath(pid, "exe").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Twenty bytes reach just past the machine field, which sits at bytes 18 and 19 in 32-bit and
    // 64-bit headers alike, so neither full header struct is needed.
    unsigned char header[20] = {};
    ssize_t n = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof header) || header[0] != 0x7f || header[1] != 'E')
        return std::nullopt;
    ElfFacts facts;
    facts.is64Bit = header[EI_CLASS] == ELFCLASS64;
    // Low byte first: bytes 0x3e 0x00 give 0x3e, which is EM_X86_64.
    facts.machine = static_cast<uint16_t>(header[18] | (header[19] << 8));
    return facts;
}

// Returns 0 or an errno value. The owner must equal the caller's real uid exactly, so even root
// gets EPERM for another user's process.
int ownerCheck(pid_t pid) {
    if (pid <= 0)
        return ESRCH;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
        return ESRCH;
    return st.st_uid == ::getuid() ? 0 : EPERM;
}

// Methods return 0 or an errno value directly, not through errno, and write their out parameter
// only on success. Most facts are read afresh from /proc on each call; the one state kept between
// calls is the table of attached threads.
class LinuxTaskInspector final : public TaskInspector {
public:
    int taskForPid(pid_t pid, task_t *task) override {
        if (int e = ownerCheck(pid))
            return e;
        *task = pid;
        return 0;
    }

    int pidForTask(task_t task, pid_t *pid) override {
        if (int e = ownerCheck(task))
            return e;
        *pid = task;
        return 0;
    }

    // Seizes and stops each listed thread in turn and succeeds if at least one was stopped;
    // threads that refuse are left out of the record. ptrace binds a tracee to the calling thread,
    // so detach and threadState must be called from the thread that attached.
    int attach(pid_t pid) override {
        if (int e = ownerCheck(pid))
            return e;
        std::lock_guard lock(mutex_);
        // A second attach would overwrite the list that detach needs, so it is turned away until
        // detach has removed the entry.
        if (attached_.count(pid))
            return EBUSY;
        std::vector<pid_t> stopped;
        int first = 0;
        for (pid_t tid : proc::threadsOf(pid)) {
            // PTRACE_SEIZE attaches without stopping the thread or sending it a SIGSTOP; the
            // PTRACE_INTERRUPT that follows makes the stop.
            if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                // Keeps the earliest error: if the first thread fails with EPERM and a later one
                // with ESRCH, and none was stopped, the caller sees EPERM.
                if (!first)
                    first = errno;
                continue;
            }
            ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            // __WALL is needed because waitpid otherwise passes over threads made by clone that do
            // not signal their parent with SIGCHLD. A wait broken by a signal is repeated.
            int status = 0;
            // A seized thread reports one stop: the interrupt's, or the group stop it was in.
            while (::waitpid(tid, &status, __WALL) < 0 && errno == EINTR) {
            }
            stopped.push_back(tid);
        }
        if (stopped.empty())
            return first ? first : ESRCH;
        attached_[pid] = std::move(stopped);
        return 0;
    }

    // Works from the thread list saved by attach, not a fresh one, since only those threads were
    // seized. Each result is ignored so that a thread which has exited does not keep the rest from
    // being let go. The null data argument resumes them without delivering a signal.
    int detach(pid_t pid) override {
        std::lock_guard lock(mutex_);
        auto found = attached_.find(pid);
        if (found == attached_.end())
            return ESRCH;
        for (pid_t tid : found->second)
            ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        attached_.erase(found);
        return 0;
    }

    int dirtyFlags(pid_t, uint32_t *) override { return ENOTSUP; }

    int processRecord(pid_t pid, ProcessRecord *record) override {
        if (int e = ownerCheck(pid))
            return e;
        auto fields = statFields(pid);
        // Field 4 is the parent, field 22 the start in clock ticks after boot.
        if (fields.size() < 20)
            return ESRCH;
        ProcessRecord out;
        out.ppid = static_cast<pid_t>(std::stol(fields[1]));
        // ownerCheck has just shown that the owner is this uid, so it need not be read from the
        // process.
        out.uid = ::getuid();
        // An unreadable executable leaves the flag clear; it does not fail the call.
        if (auto elf = elfOf(pid); elf && elf->is64Bit)
            out.flags |= kProcessFlag64Bit;
        uint64_t ticks = std::stoull(fields[19]);
        long perSecond = ::sysconf(_SC_CLK_TCK);
        // The "btime" line of /proc/stat gives the boot time in seconds since the epoch, which
        // turns a start counted from boot into a calendar time.
        uint64_t bootTime = 0;
        std::istringstream stat(readWhole("/proc/stat"));
        for (std::string line; std::getline(stat, line);)
            if (line.rfind("btime ", 0) == 0)
                bootTime = std::stoull(line.substr(6));
        if (perSecond > 0) {
            auto hz = static_cast<uint64_t>(perSecond);
            // With a boot time of 1000, 12345 ticks and 100 ticks a second, the start is 1000 +
            // 123 = 1123 seconds, and the 45 ticks left over make 450000 microseconds.
            out.startSeconds = static_cast<int64_t>(bootTime + ticks / hz);
            out.startMicroseconds = static_cast<int64_t>((ticks % hz) * 1000000 / hz);
        }
        *record = out;
        return 0;
    }

    int executableUUID(pid_t pid, UUIDBytes *uuid) override {
        if (int e = ownerCheck(pid))
            return e;
        auto id = proc::buildIdOf(procPath(pid, "exe"));
        if (!id)
            return ENOENT;
        *uuid = *id;
        return 0;
    }

    // Missing parts do not fail the call: a link, name or environment that cannot be read leaves
    // its field empty.
    int processInformation(pid_t pid, ProcessInformation *info) override {
        if (int e = ownerCheck(pid))
            return e;
        ProcessInformation out;
        char path[4096];
        // readlink adds no terminator, so the path is built from the returned length.
        ssize_t n = ::readlink(procPath(pid, "exe").c_str(), path, sizeof path - 1);
        if (n > 0)
            out.executablePath.assign(path, static_cast<size_t>(n));
        out.tableName = readWhole(procPath(pid, "comm"));
        if (!out.tableName.empty() && out.tableName.back() == '\n')
            out.tableName.pop_back();
        auto slash = out.executablePath.rfind('/');
        // The path's last part is preferred because the kernel cuts comm to 15 characters; comm
        // stands in when there is no path.
        out.name = slash == std::string::npos ? out.tableName : out.executablePath.substr(slash + 1);
        if (auto elf = elfOf(pid))
            out.cpuType = cpuTypeOfMachine(elf->machine);
        std::string environ = readWhole(procPath(pid, "environ"));
        // Entries are separated by NUL bytes. "A=1", NUL, "B=2", NUL gives pieces at 0 to 3 and 4
        // to 7, then stops at 8. Empty pieces are dropped, and a last piece without a NUL runs to
        // the end.
        for (size_t at = 0; at < environ.size();) {
            size_t end = environ.find('\0', at);
            if (end == std::string::npos)
                end = environ.size();
            if (end > at)
                out.environment.push_back(environ.substr(at, end - at));
            at = end + 1;
        }
        *info = std::move(out);
        return 0;
    }

    int codeSigningStatus(pid_t pid, uint32_t *status) override {
        if (int e = ownerCheck(pid))
            return e;
        *status = 0;
        return 0;
    }

    // The thread must be in a ptrace stop held by the caller, so attach comes first; otherwise
    // ptrace fails and its errno is returned.
    int threadState(task_t task, thread_t thread, int32_t flavor, std::vector<uint32_t> *words) override {
        if (flavor != kThreadStateLinux)
            return EINVAL;
        if (int e = ownerCheck(task))
            return e;
        std::vector<uint32_t> regs(144);
        iovec io{regs.data(), regs.size() * sizeof(uint32_t)};
        if (::ptrace(PTRACE_GETREGSET, static_cast<pid_t>(thread), reinterpret_cast<void *>(NT_PRSTATUS),
                     &io) != 0)
            return errno;
        // The kernel sets iov_len to the bytes it really wrote. On x86-64 that is 216 bytes, so
        // the 144 words shrink to 54.
        regs.resize(io.iov_len / sizeof(uint32_t));
        *words = std::move(regs);
        return 0;
    }

    // The lookup under the task's own folder proves that the thread belongs to it; the identifier
    // is then the tid itself.
    int threadIdentifier(task_t task, thread_t thread, uint64_t *threadId) override {
        if (int e = ownerCheck(task))
            return e;
        struct stat st {};
        if (thread <= 0 ||
            ::stat(("/proc/" + std::to_string(task) + "/task/" + std::to_string(thread)).c_str(), &st) != 0)
            return ESRCH;
        *threadId = static_cast<uint64_t>(thread);
        return 0;
    }

    int loaderInformation(task_t, LoaderInformation *) override { return ENOTSUP; }

    // Needs no attach. The result starts at the page boundary below the address, so the caller
    // must skip the difference: with 4096-byte pages, 0x1000 bytes at 0x1234 return the 0x2000
    // bytes from 0x1000 to 0x3000, and the wanted data starts at offset 0x234.
    int readPages(task_t task, uint64_t address, size_t size, std::vector<uint8_t> *pages) override {
        if (int e = ownerCheck(task))
            return e;
        const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        uint64_t first = address / page * page;
        // Refuses requests above 1 GiB, or whose end wraps past 64 bits, before a buffer is
        // allocated.
        if (size > (uint64_t{1} << 30) || address + size < address)
            return EINVAL;
        uint64_t end = (address + size + page - 1) / page * page;
        std::vector<uint8_t> out(static_cast<size_t>(end - first));
        iovec local{out.data(), out.size()};
        iovec remote{reinterpret_cast<void *>(first), out.size()};
        ssize_t n = ::process_vm_readv(task, &local, 1, &remote, 1, 0);
        if (n < 0)
            return errno;
        // process_vm_readv may stop early at an unmapped page and return a short count. That
        // counts as a failure, so callers never get a half-filled buffer.
        if (static_cast<size_t>(n) != out.size())
            return EFAULT;
        *pages = std::move(out);
        return 0;
    }

private:
    std::mutex mutex_;
    // From pid to the threads attach really stopped; guarded by mutex_.
    std::map<pid_t, std::vector<pid_t>> attached_;
};

} // namespace

std::unique_ptr<TaskInspector> makeLinuxTaskInspector() { return std::make_unique<LinuxTaskInspector>(); }

} // namespace kernel
