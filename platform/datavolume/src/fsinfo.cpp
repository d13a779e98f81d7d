// The information control answered from the figures. A held request waits in ppoll on an eventfd
// nobody writes, with SIGUSR1 let through for the wait alone: a signal sent while the caller kept it
// blocked is taken the moment the wait begins, so an interruption is never missed.
#include <datavolume/fsinfo.h>
#include <datavolume/statistics.h>

#include "held_requests.h"

#include <foundation/device_root.h>
#include <foundation/format.h>
#include <foundation/log.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace datavolume {

using namespace platform;

namespace {

// Type takes 4 bytes, version and flags 2 each, so counters start at 8, and 51 of them end at 8 +
// 4 × 51 = 212, the record's size.
constexpr size_t kCountersOffset = 8;

// Built byte by byte, so the host's byte order plays no part: 2d 68 d4 c0 reads as 0xc0d4682d.
// Each byte is widened first, as shifting an int by 24 could reach its sign bit.
uint32_t readU32(const FSInfoRecord &r, size_t at) {
    return static_cast<uint32_t>(r[at]) | static_cast<uint32_t>(r[at + 1]) << 8 |
           static_cast<uint32_t>(r[at + 2]) << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}

void writeU32(FSInfoRecord &r, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t readU16(const FSInfoRecord &r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }

int holdUntilInterrupted(uint32_t type, std::string_view devicePath) {
    int efd = ::eventfd(0, EFD_CLOEXEC);
    if (efd < 0)
        return errno;
    log::toSystemLog(
        log::Level::Notice, "datavolume",
        format("fsinfo request %u on %s held until interrupted", type, std::string(devicePath).c_str()));
    sigset_t during;
    // A null set only reads the thread's mask, so SIGUSR1 is taken out of a copy and the thread's
    // own mask stays as it was.
    pthread_sigmask(SIG_SETMASK, nullptr, &during);
    sigdelset(&during, SIGUSR1);
    pollfd p{efd, POLLIN, 0};
    // Counted before the wait starts, so a test may signal a little early; if the caller keeps
    // SIGUSR1 blocked, the signal stays pending until ppoll.
    detail::heldRequestBegan();
    int err = 0;
    while (err == 0) {
        int n = ::ppoll(&p, 1, nullptr, &during);
        // Nothing writes the eventfd and no time-out is given, so an error is the way out: EINTR
        // once a signal handler has run.
        if (n < 0)
            err = errno;
    }
    detail::heldRequestEnded();
    ::close(efd);
    return err;
}

} // namespace

FSInfoRecord fsinfoRequest(uint32_t type) {
    FSInfoRecord r{};
    writeU32(r, 0, type);
    r[4] = static_cast<uint8_t>(kFSInfoVersion);
    r[5] = 0;
    return r;
}

uint32_t fsinfoType(const FSInfoRecord &record) { return readU32(record, 0); }

uint32_t fsinfoCounter(const FSInfoRecord &record, size_t index) {
    return index < kFSInfoCounters ? readU32(record, kCountersOffset + 4 * index) : 0;
}

void setFSInfoCounter(FSInfoRecord &record, size_t index, uint32_t value) {
    if (index < kFSInfoCounters)
        writeU32(record, kCountersOffset + 4 * index, value);
}

int fsctl(std::string_view devicePath, unsigned long command, void *data) {
    if (command != kHFSFSInfoControl)
        return ENOTTY;
    if (!data)
        return EFAULT;
    // Work goes on in a copy, so an errno return leaves the caller's 212 bytes untouched.
    FSInfoRecord record;
    std::memcpy(record.data(), data, record.size());
    const uint32_t type = fsinfoType(record);
    if (readU16(record, 4) != kFSInfoVersion || readU16(record, 6) != 0 || type < 1 || type > 12)
        return EINVAL;
    auto host = device::hostPath(devicePath);
    struct stat st {};
    if (!host.ok() || ::stat(host->c_str(), &st) != 0)
        return ENOENT;
    auto f = figures();
    const Value *answer = f ? (*f)["fsinfo"].find(std::to_string(type)) : nullptr;
    if (!answer)
        return ENOTSUP;
    // A true "block" wins over "errno", and only an answer with neither is read as counters.
    if ((*answer)["block"].asBool().value_or(false))
        return holdUntilInterrupted(type, devicePath);
    if (auto err = (*answer)["errno"].asInt64())
        return static_cast<int>(*err);
    const Value::Array *counters = answer->asArray();
    if (!counters)
        return ENOTSUP;
    // All 51 counters are written, so none of the request's survive: figures of [5, 7] give 5, 7
    // and 49 zeros, and entries past the 51st are dropped.
    for (size_t i = 0; i < kFSInfoCounters; ++i)
        setFSInfoCounter(record, i,
                         i < counters->size() ? static_cast<uint32_t>((*counters)[i].asUInt64().value_or(0))
                                              : 0);
    std::memcpy(data, record.data(), record.size());
    return 0;
}

} // namespace datavolume
