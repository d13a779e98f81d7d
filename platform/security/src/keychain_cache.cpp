// The per-process keychain cache and its file snapshots.
#include "keychain_cache.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

namespace platform::security::detail {

namespace {

// Longer than any file system's timestamp granularity.
constexpr long kSettleSeconds = 1;

bool sameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool sameIdentity(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

// Whole seconds are compared, so the difference must be at least two. A change at 100.9 is settled
// at 102.0 but not yet at 101.9.
bool settledBy(const struct stat &info) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - info.st_ctim.tv_sec > kSettleSeconds;
}

bool sameBytes(int fd, const Data &expected) {
    // One byte more than expected, so that a longer file shows itself: with 10 bytes expected,
    // filling all 11 means the file has grown. It also keeps the buffer from being empty when no
    // bytes are expected.
    Data buffer(expected.size() + 1);
    size_t have = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer.data() + have, buffer.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
        if (have == buffer.size())
            return false;
    }
    return have == expected.size() && std::equal(expected.begin(), expected.end(), buffer.begin());
}

// The mutex guards the map only. A cache that was taken out belongs to its taker and is used
// without this lock.
struct Caches {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<StoreCache>> byFolder;
};

Caches &caches() {
    static Caches *c = new Caches; // outlives exit handlers of other statics
    return *c;
}

} // namespace

// The key is wiped before its memory goes back to the allocator, which would otherwise leave the
// bytes readable there.
StoreCache::~StoreCache() { OPENSSL_cleanse(key.data(), key.size()); }

// The snapshot starts unsettled, so the first unchanged() call compares the bytes too. If fstat
// fails it counts as a missing file, which will not match one that can be opened.
FileSnapshot snapshotOf(int fd, Data bytes) {
    FileSnapshot snapshot;
    snapshot.exists = ::fstat(fd, &snapshot.info) == 0;
    snapshot.bytes = std::move(bytes);
    return snapshot;
}

bool unchanged(const std::filesystem::path &path, FileSnapshot &snapshot) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a file that is really absent matches a snapshot of an absent one. Other failures, such
    // as a symbolic link refused by O_NOFOLLOW, count as a change.
    if (fd < 0)
        return errno == ENOENT && !snapshot.exists;
    struct stat info {};
    bool same = snapshot.exists && ::fstat(fd, &info) == 0 && sameIdentity(info, snapshot.info);
    if (same && !snapshot.settled) {
        same = sameBytes(fd, snapshot.bytes);
        // Once settled, a snapshot is judged by identity alone and later calls skip reading the
        // file.
        if (same && settledBy(info))
            snapshot.settled = true;
    }
    ::close(fd);
    return same;
}

std::unique_ptr<StoreCache> takeStoreCache(const std::filesystem::path &folder) {
    Caches &c = caches();
    std::lock_guard lock(c.mutex);
    auto found = c.byFolder.find(folder.string());
    if (found == c.byFolder.end())
        return nullptr;
    // The entry leaves the map with its cache, so a second taker gets null and must start from the
    // files.
    std::unique_ptr<StoreCache> cache = std::move(found->second);
    c.byFolder.erase(found);
    return cache;
}

void putStoreCache(const std::filesystem::path &folder, std::unique_ptr<StoreCache> cache) {
    Caches &c = caches();
    std::lock_guard lock(c.mutex);
    c.byFolder[folder.string()] = std::move(cache);
}

void clearStoreCaches() {
    Caches &c = caches();
    std::lock_guard lock(c.mutex);
    c.byFolder.clear();
}

} // namespace platform::security::detail
