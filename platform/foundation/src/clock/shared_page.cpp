// The shared clock page (see shared_page.h): a seqlock over a mapped file, with futex wake-ups so a
// follower's waits end the moment the owner's advance reaches them.
#include "shared_page.h"

#include "clock_core.h"
#include "idle_follower.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Carries one process's virtual time to others through a shared mapping. On the owner's side
// ownFromEnvironment maps the page and records its pid, and publish then stores each move of the
// clock. On the other side followerFromEnvironment checks the recorded owner, starts a detached
// watcher and passes on the idle table. Both sides map through mapPage, and the globals below hold
// the process's mapping for every later call. Readers take no lock: they copy the time and try
// again when a write overlapped.
struct Page {
    std::atomic<uint32_t> sequence; // odd while being written
    std::atomic<int32_t> ownerPid;
    std::atomic<int64_t> mono;
    std::atomic<uint64_t> wallBits;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

Page *gPage = nullptr; // mapped page, owner or follower
bool gFollower = false;
idle::Table *gIdleTable = nullptr; // in the mapped page, when it holds one and the mapping may write it

// The end of the table: 64 + 3856 = 3920 bytes, so a one-page file of 4096 holds it.
constexpr size_t kIdleEnd = idle::kTableOffset + sizeof(idle::Table);

// A follower maps the page writable when it may (to answer in the idle table), else read-only.
Page *mapPage(const char *path, bool create) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    const bool writable = fd >= 0;
    if (!writable && !create)
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (create && ::ftruncate(fd, static_cast<off_t>(sysconf(_SC_PAGESIZE))) != 0) {
        ::close(fd);
        return nullptr;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Touching a mapping past the end of its file raises SIGBUS, so a file shorter than the 24
    // bytes of Page is refused.
    if (size < static_cast<off_t>(sizeof(Page))) {
        ::close(fd);
        return nullptr;
    }
    // A writable file of 24 to 3919 bytes still gives the time, but no table; a read-only one
    // never gives a table.
    const bool withTable = writable && size >= static_cast<off_t>(kIdleEnd);
    const size_t length = withTable ? kIdleEnd : sizeof(Page);
    void *p = ::mmap(nullptr, length, writable ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    gIdleTable =
        withTable ? reinterpret_cast<idle::Table *>(static_cast<char *>(p) + idle::kTableOffset) : nullptr;
    return static_cast<Page *>(p);
}

// Worked out from gIdleTable, so callers must unmap before they clear that pointer, or the length
// would be too short.
size_t mappedLength() { return gIdleTable ? kIdleEnd : sizeof(Page); }

SharedClockPage::Reading read(const Page &page) {
    for (;;) {
        // An equal, even count before and after the two loads means both values come from one
        // publish. Reading 6 and then 8 could pair an old mono with a new wall time, so the loop
        // goes round.
        uint32_t before = page.sequence.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        int64_t mono = page.mono.load(std::memory_order_acquire);
        uint64_t bits = page.wallBits.load(std::memory_order_acquire);
        if (page.sequence.load(std::memory_order_acquire) == before) {
            double wall;
            std::memcpy(&wall, &bits, sizeof wall);
            return {mono, wall};
        }
    }
}

// Follower: fires local deadlines each time the owner publishes.
void watch() {
    auto &core = ClockCore::instance();
    for (;;) {
        // Taken before the deadlines are checked: if the owner publishes meanwhile, the futex word
        // no longer equals `seen`, the wait returns at once and the new time is not missed.
        uint32_t seen = gPage->sequence.load(std::memory_order_acquire);
        std::vector<std::function<void()>> alarms;
        {
            std::lock_guard lock(core.mutex);
            core.fireDueLocked(read(*gPage).mono, alarms);
        }
        // Run after the lock is released, so a callback may use the clock.
        for (auto &f : alarms)
            f();
        // A read-only shared mapping may still be waited on; the owner wakes with FUTEX_WAKE.
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&gPage->sequence), FUTEX_WAIT, seen, nullptr, nullptr,
                0);
    }
}

} // namespace

std::optional<SharedClockPage::Reading> SharedClockPage::followerFromEnvironment() {
    const char *path = std::getenv("DEVICE_CLOCK");
    if (!path || !*path)
        return std::nullopt;
    Page *page = mapPage(path, false);
    if (!page)
        return std::nullopt;
    int32_t owner = page->ownerPid.load();
    // Signal 0 delivers nothing; it only tests that the pid exists and may be signalled.
    if (owner <= 0 || owner == getpid() || ::kill(owner, 0) != 0) {
        ::munmap(page, mappedLength());
        gIdleTable = nullptr;
        return std::nullopt;
    }
    // Set before the thread starts, because watch reads gPage at once.
    gPage = page;
    gFollower = true;
    std::thread(watch).detach();
    idle::follow(gIdleTable);
    return read(*page);
}

bool SharedClockPage::isFollower() { return gFollower; }
int64_t SharedClockPage::followerMono() { return read(*gPage).mono; }
double SharedClockPage::followerWall() { return read(*gPage).wall; }

void SharedClockPage::ownFromEnvironment(int64_t mono, double wall) {
    release();
    const char *path = std::getenv("DEVICE_CLOCK");
    if (!path || !*path)
        return;
    gPage = mapPage(path, true);
    if (!gPage)
        return;
    gPage->ownerPid.store(getpid());
    publish(mono, wall);
}

void SharedClockPage::publish(int64_t mono, double wall) {
    if (!gPage || gFollower)
        return;
    uint64_t bits;
    std::memcpy(&bits, &wall, sizeof bits);
    // The count goes from 6 to 7 for the write and to 8 after it, so both increments must stay
    // around the two stores.
    gPage->sequence.fetch_add(1, std::memory_order_acq_rel);
    gPage->mono.store(mono, std::memory_order_release);
    gPage->wallBits.store(bits, std::memory_order_release);
    gPage->sequence.fetch_add(1, std::memory_order_acq_rel);
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&gPage->sequence), FUTEX_WAKE, INT32_MAX, nullptr,
            nullptr, 0);
}

void SharedClockPage::release() {
    if (!gPage || gFollower)
        return;
    // A pid of 0 makes later processes decline to follow; it has to be stored while the page is
    // still mapped.
    gPage->ownerPid.store(0);
    ::munmap(gPage, mappedLength());
    gPage = nullptr;
    gIdleTable = nullptr;
}

idle::Table *SharedClockPage::idleTable() { return gIdleTable; }

} // namespace platform
