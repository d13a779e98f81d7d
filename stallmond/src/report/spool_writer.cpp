/*
 * Captures stack snapshots and stores them in a spool file. writeSet with set 0 creates a part
 * file and picks the incident identifier; later sets append to that file, and finish renames it to
 * its final suffix. The members base_, partPath_ and incident_ carry this state between calls, and
 * an empty partPath_ means that no file is open for more sets. recoverLeftovers gives files that
 * never reached their final name a regular one.
 */
#include <stallmond/log.h>
#include <stallmond/spool.h>

#include <kernel/debug_trace.h>
#include <kernel/memory_status.h>
#include <kernel/snapshot_format.h>
#include <kernel/stack_snapshot.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/uuid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stallmond {

namespace {

constexpr uint32_t kTraceWriteStart = 0x24222209;
constexpr uint32_t kTraceWriteEnd = 0x2422220A;
constexpr size_t kReservedBuffer = 4 * 1024 * 1024;
constexpr const char *kSuffix = ".arhang";
constexpr const char *kPartSuffix = ".arhang.part";

// Uses lstat and does not follow a final link, so even a dangling link counts as taking the name.
// A path that cannot be resolved counts as absent.
bool exists(const std::string &devicePath) {
    auto host = platform::device::hostPath(devicePath, platform::device::FollowLast::No);
    struct stat st {};
    return host.ok() && ::lstat(host->c_str(), &st) == 0;
}

// The length in the header counts the header too, as readBlockSets expects: a payload of 100 bytes
// is stored as 108.
void appendBlock(std::vector<uint8_t> &out, uint32_t type, const void *payload, size_t length) {
    uint32_t header[2] = {type, static_cast<uint32_t>(length + 8)};
    const auto *h = reinterpret_cast<const uint8_t *>(header);
    out.insert(out.end(), h, h + 8);
    const auto *p = static_cast<const uint8_t *>(payload);
    out.insert(out.end(), p, p + length);
}

// Continues after partial writes and retries when interrupted by a signal. A write of 0 bytes
// counts as failure, so the loop cannot spin without progress.
bool writeAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Strips the suffix, so "x.arhang" gives "x". A name that is nothing but the suffix stays as it
// is, which avoids an empty base.
std::string baseOf(const std::string &name) {
    std::string base = name;
    if (base.size() > std::strlen(kSuffix) &&
        base.compare(base.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0)
        base.resize(base.size() - std::strlen(kSuffix));
    return base;
}

// The first of "<base>", "<base>_2", ... with neither a spool file nor a part of that name.
std::string freeBase(const std::string &base) {
    std::string candidate = base;
    for (int n = 2;
         exists(kSpoolFolder + candidate + kSuffix) || exists(kSpoolFolder + candidate + kPartSuffix); ++n) {
        candidate = base;
        candidate.append("_").append(std::to_string(n));
    }
    return candidate;
}

} // namespace

// Set 0 must have succeeded before other sets can be written, since they reopen the file it
// created.
void SpoolWriter::writeSet(const std::string &name, uint64_t set, const HeaderStrings &headers,
                           bool launchHang, const std::string &reason,
                           const std::vector<pid_t> &frameTargets) {
    kernel::kdebug_trace(kTraceWriteStart);
    void *buffer =
        ::mmap(nullptr, kReservedBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) {
        logAlways("Failed to allocate frostframe buffer. No frostframe possible.");
        kernel::kdebug_trace(kTraceWriteEnd);
        return;
    }
    // Unmaps the buffer on every return below, including the early ones after a failed capture or
    // open.
    struct Release {
        void *buffer;
        ~Release() {
            if (::munmap(buffer, kReservedBuffer) != 0)
                logAlways(textf("Failed to release frostframe buffer: %s", std::strerror(errno)));
        }
    } release{buffer};
    // A fresh anonymous mapping already reads as zero; writing to it also gets the pages backed by
    // memory before the capture fills them.
    std::memset(buffer, 0, kSnapshotBufferSize);
    // Must come before the capture, which is what the targets are for.
    kernel::stackSnapshotSource().setFrameTargets(frameTargets);
    size_t size = 0;
    int error =
        kernel::stack_snapshot(-1, kernel::snapshot::kFlagLoadInfo | kernel::snapshot::kFlagMemoryStatistics,
                               buffer, kSnapshotBufferSize, &size);
    if (error != 0) {
        logAlways(textf("Failed to capture frostframe: %s", std::strerror(error)));
        kernel::kdebug_trace(kTraceWriteEnd, static_cast<uint64_t>(-1), static_cast<uint64_t>(-1));
        return;
    }
    // Refused frames are logged but do not stop the set; the snapshot is still stored.
    if (std::string why = kernel::stackSnapshotSource().framesRefused(); !why.empty())
        logAlways(why);
    // Taken right after the capture, ahead of the slower file work, so that it stays close to the
    // moment the snapshot shows.
    uint64_t machTime = platform::Clock::absoluteTime();

    int fd = -1;
    if (set == 0) {
        // Made once per file, so the header text of each later set carries the same identifier.
        incident_ = platform::UUID::random().uuidString();
        base_ = freeBase(baseOf(name));
        partPath_ = kSpoolFolder + base_ + kPartSuffix;
        // O_EXCL makes the open fail if the name was taken after freeBase looked, instead of
        // writing into another file.
        auto opened =
            platform::device::openFile(partPath_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (!opened.ok()) {
            logAlways("Could not create file - won't take a frostframe");
            incident_.clear();
            // With the path cleared, later sets fail with "no spool file" and finish returns
            // false.
            partPath_.clear();
            return;
        }
        fd = *opened;
    } else {
        auto opened = partPath_.empty()
                          ? platform::Result<int>(platform::Error::make("stallmond", ENOENT, "no spool file"))
                          : platform::device::openFile(partPath_, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (!opened.ok()) {
            logAlways("Could not open file - won't take a frostframe subsequent frostframe");
            return;
        }
        fd = *opened;
    }
    std::vector<uint8_t> out;
    if (set == 0) {
        // Only the start of the file carries this header: zeroes, with the magic in the first four
        // bytes.
        out.resize(kSpoolHeaderSize, 0);
        std::memcpy(out.data(), &kSpoolMagic, 4);
    }
    std::vector<uint8_t> snapshot(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
    const auto *time = reinterpret_cast<const uint8_t *>(&machTime);
    // Goes behind the snapshot as the last 8 bytes of the same block, where readBlockSets takes it
    // off again.
    snapshot.insert(snapshot.end(), time, time + 8);
    appendBlock(out, kBlockStackSnapshot, snapshot.data(), snapshot.size());

    std::vector<uint8_t> list;
    // The first call, without a buffer, asks for the size. The list can change before the second
    // call, so it is trimmed to what that call reports.
    int listSize = kernel::memorystatus_control(kernel::kMemoryStatusPriorityList, 0, 0, nullptr, 0);
    if (listSize > 0) {
        list.resize(static_cast<size_t>(listSize));
        int got =
            kernel::memorystatus_control(kernel::kMemoryStatusPriorityList, 0, 0, list.data(), list.size());
        list.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    // Written even when the list is empty. The reader pairs blocks by their position within a
    // type, so a missing one would match later lists with the wrong snapshots.
    appendBlock(out, kBlockPriorityList, list.data(), list.size());

    std::string text = reportHeaderText(headers, incident_, platform::Clock::now(), launchHang, reason);
    // The reader cuts the text at this zero byte.
    text.push_back('\0');
    appendBlock(out, kBlockStrings, text.data(), text.size());
    if (!writeAll(fd, out))
        logAlways(textf("Could not write frostframe: %s", std::strerror(errno)));
    ::close(fd);
    kernel::kdebug_trace(kTraceWriteEnd, size, out.size());
}

// Returns whether the file got its final name. On failure the part file stays on disk, where
// recoverLeftovers can find it, but this writer forgets it, so a second call returns false.
bool SpoolWriter::finish() {
    if (partPath_.empty())
        return false;
    auto from = platform::device::hostPath(partPath_, platform::device::FollowLast::No);
    bool done = false;
    // The base was free when the part was created but may be taken by now. RENAME_NOREPLACE turns
    // that into EEXIST, and the next number is tried: "x", "x_2", up to "x_999". Other errors end
    // the search.
    for (int n = 1; from.ok() && !done && n < 1000; ++n) {
        std::string target = kSpoolFolder + base_;
        if (n > 1)
            target.append("_").append(std::to_string(n));
        target += kSuffix;
        auto to = platform::device::hostPath(target, platform::device::FollowLast::No);
        if (!to.ok())
            break;
        if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0)
            done = true;
        else if (errno != EEXIST)
            break;
    }
    partPath_.clear();
    return done;
}

// Cannot tell an abandoned part from one still being written, so it must not run while a
// SpoolWriter has a part file, whose path would vanish.
void recoverLeftovers() {
    auto folder = platform::device::hostPath(kSpoolFolder);
    if (!folder.ok())
        return;
    DIR *dir = ::opendir(folder->c_str());
    if (!dir)
        return;
    // The names are collected before the first rename, because changing a folder while reading it
    // can make entries appear twice or not at all.
    std::vector<std::string> names;
    while (dirent *entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto &name : names) {
        for (const char *leftover : {".part", ".processing"}) {
            size_t n = std::strlen(leftover);
            if (name.size() <= n || name.compare(name.size() - n, n, leftover) != 0)
                continue;
            // "x.arhang.part" leaves "x.arhang", and only names that still end in the spool
            // suffix, 7 characters long, are handled; other files are left alone.
            std::string kept = name.substr(0, name.size() - n);
            if (kept.size() < 7 || kept.compare(kept.size() - 7, 7, kSuffix) != 0)
                continue;
            // Kept under the first free name: another file may have the same one.
            std::string from = *folder + "/" + name, base = baseOf(kept);
            bool done = false;
            for (int k = 1; !done && k < 1000; ++k) {
                std::string to = *folder + "/" + base;
                if (k > 1)
                    to.append("_").append(std::to_string(k));
                to += kSuffix;
                done = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
                if (!done && errno != EEXIST)
                    break;
            }
            if (!done)
                logAlways(textf("Cannot recover spool file %s: %s", name.c_str(), std::strerror(errno)));
        }
    }
}

} // namespace stallmond
