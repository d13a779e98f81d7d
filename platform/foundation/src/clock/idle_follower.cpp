// Answering the owner's probes (see idle_follower.h). The answer is read off the process as it is:
// the clock's counted activity, holds and deadlines, the states of its other threads, and whether
// any of its sockets, pipes or event descriptors holds something to read.
#include "idle_follower.h"

#include "clock_core.h"
#include "shared_page.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::idle {

std::atomic<bool> gFollowing{false};

namespace {

Table *gTable = nullptr;
int gSlot = -1;
std::atomic<uint32_t> gEpoch{0};
std::atomic<pid_t> gAnsweringThread{0};

pid_t threadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A thread other than the answering one that runs or waits to run (or sleeps in the kernel
// uninterruptibly, as in a disk read): the process is doing something.
bool otherThreadRunning() {
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return true;
    const pid_t self = threadId();
    bool running = false;
    while (dirent *entry = ::readdir(tasks)) {
        const pid_t tid = std::atoi(entry->d_name);
        if (tid <= 0 || tid == self)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
        FILE *file = std::fopen(path, "re");
        if (!file)
            continue; // ended meanwhile
        char text[512];
        const size_t n = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        text[n] = '\0';
        const char *close = std::strrchr(text, ')');
        if (close && close[1] == ' ' && (close[2] == 'R' || close[2] == 'D')) {
            running = true;
            break;
        }
    }
    ::closedir(tasks);
    return running;
}

// The look at the process's descriptors goes by raw system calls: the other threads own them and
// may close one meanwhile, which a sanitizer following descriptors would take for a race; a number
// closed and given out again only answers for what it names now.
bool rawStat(int fd, struct stat &st) { return ::syscall(SYS_newfstatat, fd, "", &st, AT_EMPTY_PATH) == 0; }

// Whether a readable socket holds data or, listening, a connection not accepted yet; one whose peer
// only closed it is not work waiting (a process may keep such an end for ever).
bool socketHoldsInput(int fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::syscall(SYS_getsockopt, fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
        return true;
    int available = 0;
    return ::syscall(SYS_ioctl, fd, FIONREAD, &available) != 0 || available > 0;
}

// A socket, pipe or event descriptor (eventfd, signalfd, epoll) with something to read: a message
// still in a socket, a connection not accepted yet, a signal not handled yet.
bool descriptorHoldsInput() {
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return true;
    const int own = ::dirfd(fds);
    std::vector<pollfd> watched;
    std::vector<bool> sockets;
    while (dirent *entry = ::readdir(fds)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int fd = std::atoi(entry->d_name);
        struct stat st {};
        if (fd == own || !rawStat(fd, st))
            continue;
        const mode_t type = st.st_mode & S_IFMT;
        // Anonymous descriptors (eventfd, signalfd, epoll) have no file type.
        if (type == S_IFSOCK || type == S_IFIFO || type == 0) {
            watched.push_back({fd, POLLIN, 0});
            sockets.push_back(type == S_IFSOCK);
        }
    }
    bool input = false;
    const timespec now{0, 0};
    if (!watched.empty() && ::syscall(SYS_ppoll, watched.data(), watched.size(), &now, nullptr, 0) > 0)
        for (size_t i = 0; i < watched.size() && !input; ++i)
            input = (watched[i].revents & POLLIN) && (!sockets[i] || socketHoldsInput(watched[i].fd));
    ::closedir(fds);
    return input;
}

void answerProbes() {
    gAnsweringThread = threadId();
    uint32_t answered = gTable->probe.load(std::memory_order_acquire) - 1;
    // Until the slot is given back at exit (or taken over after a fork): then it is no longer ours.
    while (gTable->slots[gSlot].pid.load(std::memory_order_acquire) == ::getpid()) {
        const uint32_t probe = gTable->probe.load(std::memory_order_acquire);
        if (probe != answered) {
            answer(*gTable, gSlot, probe, currentAnswer());
            answered = probe;
        }
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&gTable->probe), FUTEX_WAIT, probe, nullptr, nullptr,
                0);
    }
}

void leave() {
    if (!gTable)
        return;
    gFollowing = false;
    release(*gTable, gSlot, ::getpid());
}

} // namespace

void noteWorkSlow() { gEpoch.fetch_add(1, std::memory_order_relaxed); }

Answer currentAnswer() {
    auto &core = ClockCore::instance();
    Answer a;
    a.epoch = gEpoch.load(std::memory_order_relaxed);
    bool due;
    {
        std::lock_guard lock(core.mutex);
        a.deadline = core.entries.empty() ? kNoDeadline : core.entries.begin()->first.first;
        due = a.deadline <= core.monoNowLocked();
    }
    a.idle = !due && core.busy.load() == 0 && core.holds.load() == 0 && !otherThreadRunning() &&
             !descriptorHoldsInput() && gEpoch.load(std::memory_order_relaxed) == a.epoch;
    return a;
}

void follow(Table *table) {
    if (!table || gTable)
        return;
    const int slot = claim(*table, ::getpid());
    if (slot < 0)
        return; // a full table, which keeps the owner from ever seeing all idle
    gTable = table;
    gSlot = slot;
    gFollowing = true;
    std::atexit(leave);
    std::thread(answerProbes).detach();
}

} // namespace platform::idle
