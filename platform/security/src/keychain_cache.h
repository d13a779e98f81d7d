// What one process knows of a keychain folder between calls: the items as last read or written, and
// the identity of the files they came from, so a call re-reads only what changed on disk.
//
// Invariants:
// - A snapshot is trusted only when the file's device, inode, size and change times are as recorded;
//   while the file changed too recently for its times to tell two writes apart, its bytes are compared
//   as well, so a file rewritten in place within one clock tick is still seen as changed.
// - The cache is taken out for the length of a session and put back only when it matches the disk.
#pragma once

#include "keychain_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

namespace platform::security::detail {

struct FileSnapshot {
    bool exists = false;
    struct stat info {};
    Data bytes;
    bool settled = false; // times alone tell a later change apart
};

// The snapshot of `bytes` just read from or written to `fd`.
FileSnapshot snapshotOf(int fd, Data bytes);
// Whether the file at `path` still is what `snapshot` recorded; may settle the snapshot.
bool unchanged(const std::filesystem::path &path, FileSnapshot &snapshot);

struct StoreCache {
    ~StoreCache();
    Data key;
    Data storeNonce;       // empty: no store file yet
    size_t journalEnd = 0; // bytes of the journal holding whole records of this store
    FileSnapshot store;
    FileSnapshot journal;
    KeychainItems items;
    // Primary-key hashes of items[0, indexed), so an add checks for a duplicate at its own cost.
    std::unordered_multimap<size_t, size_t> primaryKeys;
    size_t indexed = 0;
};

std::unique_ptr<StoreCache> takeStoreCache(const std::filesystem::path &folder);
void putStoreCache(const std::filesystem::path &folder, std::unique_ptr<StoreCache> cache);
void clearStoreCaches();

} // namespace platform::security::detail
