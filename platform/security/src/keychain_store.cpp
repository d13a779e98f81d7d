// The keychain's sealed file, its key file and the lock around them.
#include "keychain_store.h"

#include "keychain_cache.h"
#include "keychain_journal.h"
#include "keychain_query.h"
#include "log.h"
#include "sealed_box.h"

#include <security/random.h>

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace platform::security::detail {

namespace {

// These names are all resolved inside the session's folder. The temporary store and the new key
// have to stay beside the files they replace, because rename() works only within one file system.
constexpr const char *kStoreName = "keychain.db";
constexpr const char *kKeyName = "keychain.key";
constexpr const char *kNewKeyName = "keychain.key.new";
constexpr const char *kLockName = "keychain.lock";
constexpr const char *kTemporaryName = "keychain.db.tmp";
constexpr const char *kJournalName = "keychain.journal";
// The journal is sealed into the store once it outgrows the store (so each item is re-sealed a
// bounded number of times on average) or this, whichever is larger.
constexpr size_t kJournalFloor = 64 * 1024;
// The header is four magic bytes, one version byte, three zero bytes and then the nonce, so the
// nonce starts at offset 8 and the sealed bytes at kHeaderSize. writeStore(), unseal() and load()
// all rely on these offsets and must change together.
constexpr std::array<uint8_t, 4> kMagic = {'Q', 'K', 'C', 'S'};
constexpr uint8_t kFormatVersion = 1;
constexpr size_t kHeaderSize = kMagic.size() + 4 + kSealNonceSize;

// One line per folder and reason, so a broken key file does not flood the log on every call.
void logOnce(const std::filesystem::path &folder, const std::string &reason) {
    static std::mutex m;
    static std::set<std::string> logged;
    std::lock_guard lock(m);
    // insert() reports true only the first time a folder and reason pair is seen, so a problem
    // that goes away and comes back in the same process is not logged again.
    if (logged.insert(folder.string() + "|" + reason).second)
        logError("security: keychain unavailable in " + folder.string() + ": " + reason);
}

// OPENSSL_cleanse is used because a plain memset before clear() could be optimised away. It must
// run first, since clear() sets the size to zero and leaves the old bytes in the buffer.
void wipe(Data &bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// A rename, creation or removal survives a power loss only once the folder itself is synced;
// syncing the file covers just its contents. Errors are ignored, so this is best effort.
void syncFolder(const std::filesystem::path &folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Appends to `out` from the descriptor's current offset up to end of file. On failure `out` may
// hold a partial read, so callers must check the result before using the bytes.
bool readAll(int fd, Data &out) {
    uint8_t buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.insert(out.end(), buffer, buffer + n);
    }
}

bool writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns zero counts as a failure; retrying it could loop forever without
        // progress.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates `path` exclusively (never through a link), writes, syncs. A stale file of ours (a write cut
// short earlier, under the same lock) is removed first.
bool writeNewFile(const std::filesystem::path &path, const Data &bytes) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The sync comes before success is reported because writeStore() renames the file over the
    // live store next, and the new name must not point at contents that never reached the disk.
    bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

// Missing lets loadKey() create a key, while Unsafe stops the session. Only ENOENT counts as
// Missing: if another error did, a new key would replace one that the existing store still needs.
enum class KeyRead { Ok, Missing, Unsafe };

// Reads a key file, refusing anything but a regular 32-byte file of ours with mode 0600 or stricter.
KeyRead readKeyFile(const std::filesystem::path &path, Data &key, std::string &reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return KeyRead::Missing;
        reason = errno == ELOOP ? "key file is a symbolic link"
                                : std::string("key file unreadable: ") + std::strerror(errno);
        return KeyRead::Unsafe;
    }
    // The checks run on the open descriptor, not the path, so they describe the same file that is
    // read afterwards. In the mode test, 0640 & 077 gives 040 and is refused, while 0600 and 0400
    // give 0 and pass.
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok || !S_ISREG(info.st_mode))
        reason = "key file is not a regular file";
    else if (info.st_uid != ::geteuid())
        reason = "key file has another owner";
    else if ((info.st_mode & 077) != 0)
        reason = "key file is open to group or others";
    else if (static_cast<size_t>(info.st_size) != kSealKeySize)
        reason = "key file has the wrong size";
    Data bytes;
    if (reason.empty() && !readAll(fd, bytes))
        reason = "key file unreadable";
    ::close(fd);
    // The size is tested again on the bytes actually read, since the file may have changed length
    // after fstat. `key` is assigned only when every check has passed.
    if (!reason.empty() || bytes.size() != kSealKeySize) {
        if (reason.empty())
            reason = "key file has the wrong size";
        wipe(bytes);
        return KeyRead::Unsafe;
    }
    key = std::move(bytes);
    return KeyRead::Ok;
}

SecurityStatus randomKey(Data &key) {
    key.assign(kSealKeySize, 0);
    return copyRandomBytes(key);
}

// Decoding is all or nothing: a single entry that is not a dictionary rejects the whole list. An
// empty array is valid and gives an empty list, which load() treats differently from nullopt.
std::optional<KeychainItems> decodeItems(const Data &plaintext) {
    auto value = plist::readValue(plaintext);
    if (!value.ok() || !value->isArray())
        return std::nullopt;
    KeychainItems items;
    for (const Value &item : *value->asArray()) {
        if (!item.isDictionary())
            return std::nullopt;
        items.push_back(*item.asDictionary());
    }
    return items;
}

std::optional<Data> unseal(const Data &key, const Data &file) {
    // The size test must come first, because the magic comparison and the version lookup read the
    // file without bounds checks of their own.
    if (file.size() < kHeaderSize + kSealTagSize || !std::equal(kMagic.begin(), kMagic.end(), file.begin()) ||
        file[kMagic.size()] != kFormatVersion)
        return std::nullopt;
    std::span<const uint8_t> all(file);
    // The unqualified open() is the sealed box's, not the system call, which this code writes as
    // ::open. The whole header is passed in along with the ciphertext, so it has to be byte for
    // byte what writeStore() gave to seal().
    return open(key, all.subspan(kMagic.size() + 4, kSealNonceSize), all.first(kHeaderSize),
                all.subspan(kHeaderSize));
}

} // namespace

// The order is folder, lock, key, then contents. Since the lock is held before the key is looked
// for, two processes starting on an empty folder cannot each create a key.
SecurityStatus KeychainSession::open(const std::filesystem::path &folder,
                                     std::unique_ptr<KeychainSession> *out) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        logOnce(folder, "folder cannot be made");
        return kStatusNotAvailable;
    }
    int lockFd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        logOnce(folder, "lock file cannot be opened");
        return kStatusNotAvailable;
    }
    // flock belongs to the open file description, so sessions within one process exclude each
    // other too. Opening a second session on the same folder while the same thread holds the first
    // would wait forever.
    while (::flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(lockFd);
            logOnce(folder, "lock cannot be taken");
            return kStatusNotAvailable;
        }
    }
    // From here the session owns the descriptor, and every early return below releases the lock
    // through the destructor.
    std::unique_ptr<KeychainSession> session(new KeychainSession(folder, lockFd));
    if (SecurityStatus s = session->loadKey(); s != kStatusSuccess)
        return s;
    std::unique_ptr<StoreCache> cached = takeStoreCache(folder);
    // Cached state is reused only if the key is the same and both files are unchanged. The sizes
    // are compared first because CRYPTO_memcmp takes a single length for both buffers.
    if (cached && cached->key.size() == session->key_.size() &&
        CRYPTO_memcmp(cached->key.data(), session->key_.data(), cached->key.size()) == 0 &&
        unchanged(folder / kStoreName, cached->store) && unchanged(folder / kJournalName, cached->journal)) {
        session->state_ = std::move(cached);
    } else if (SecurityStatus s = session->load(); s != kStatusSuccess) {
        return s;
    }
    session->matchesDisk_ = true;
    *out = std::move(session);
    return kStatusSuccess;
}

KeychainSession::KeychainSession(std::filesystem::path folder, int lockFd)
    : folder_(std::move(folder)), lockFd_(lockFd) {}

// The state goes to the cache before the lock is released, so a session of this process waiting on
// the lock can find it. State that may differ from the files is dropped instead.
KeychainSession::~KeychainSession() {
    if (state_ && matchesDisk_)
        putStoreCache(folder_, std::move(state_));
    wipe(key_);
    if (lockFd_ >= 0) {
        ::flock(lockFd_, LOCK_UN);
        ::close(lockFd_);
    }
}

SecurityStatus KeychainSession::loadKey() {
    std::string reason;
    switch (readKeyFile(folder_ / kKeyName, key_, reason)) {
    case KeyRead::Ok:
        return kStatusSuccess;
    case KeyRead::Unsafe:
        logOnce(folder_, reason);
        return kStatusNotAvailable;
    case KeyRead::Missing:
        break;
    }
    // If a store exists but its key is gone, the key made here cannot open it; load() then tries
    // the new-key file and otherwise moves the store aside.
    if (randomKey(key_) != kStatusSuccess || !writeNewFile(folder_ / kKeyName, key_)) {
        logOnce(folder_, "key file cannot be made");
        return kStatusNotAvailable;
    }
    syncFolder(folder_);
    return kStatusSuccess;
}

// The caller may edit or remove anything through this reference, so the index of primary keys is
// dropped and the state is kept out of the cache until a write succeeds. On a non-const session
// even a plain read picks this overload; read through a const reference to avoid that cost.
KeychainItems &KeychainSession::items() {
    matchesDisk_ = false;
    state_->primaryKeys.clear();
    state_->indexed = 0;
    return state_->items;
}

const KeychainItems &KeychainSession::items() const { return state_->items; }

// The index is filled lazily: with three items indexed and one appended, the next call hashes only
// the fourth. Equal hashes are only candidates, so samePrimaryKey() decides. Positions stay valid
// because append() adds at the end and items() clears the index.
bool KeychainSession::holdsPrimaryKeyOf(const Value::Dictionary &item) {
    auto &items = state_->items;
    for (; state_->indexed < items.size(); ++state_->indexed)
        state_->primaryKeys.emplace(primaryKeyHash(items[state_->indexed]), state_->indexed);
    auto [first, last] = state_->primaryKeys.equal_range(primaryKeyHash(item));
    for (auto it = first; it != last; ++it)
        if (samePrimaryKey(items[it->second], item))
            return true;
    return false;
}

SecurityStatus KeychainSession::load() {
    state_ = std::make_unique<StoreCache>();
    const std::filesystem::path store = folder_ / kStoreName;
    int fd = ::open(store.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            logOnce(folder_, "store unreadable");
            return kStatusNotAvailable;
        }
        // No store yet means an empty list and an empty storeNonce, which later makes append()
        // write a whole store.
        state_->key = key_;
        return loadJournal();
    }
    Data file;
    bool read = readAll(fd, file);
    state_->store = snapshotOf(fd, file);
    ::close(fd);
    if (!read) {
        logOnce(folder_, "store unreadable");
        return kStatusNotAvailable;
    }
    std::optional<Data> plaintext = unseal(key_, file);
    if (!plaintext) {
        // A roll cut short after the store was re-sealed but before the new key was moved into place.
        Data newKey;
        std::string reason;
        // The new key has to prove itself by opening the store before it is renamed over the
        // current key.
        if (readKeyFile(folder_ / kNewKeyName, newKey, reason) == KeyRead::Ok &&
            (plaintext = unseal(newKey, file)) &&
            ::rename((folder_ / kNewKeyName).c_str(), (folder_ / kKeyName).c_str()) == 0) {
            syncFolder(folder_);
            // The old key is wiped explicitly, since move assignment would release its buffer
            // without clearing it.
            wipe(key_);
            key_ = std::move(newKey);
        }
        wipe(newKey);
    }
    std::optional<KeychainItems> items;
    if (plaintext) {
        items = decodeItems(*plaintext);
        wipe(*plaintext);
    }
    // This is the key open() compares with before reusing the cached state, so it is set after a
    // cut-short roll may have replaced key_.
    state_->key = key_;
    if (items) {
        state_->items = std::move(*items);
        // The store's nonce identifies this particular sealing; journal records are made and read
        // against it.
        state_->storeNonce.assign(file.begin() + kMagic.size() + 4, file.begin() + kHeaderSize);
        return loadJournal();
    }
    // The file is about to leave this name, so its snapshot must not stay in the state. Contents
    // that unseal but do not decode to a list of dictionaries end up here as well.
    state_->store = FileSnapshot();
    if (SecurityStatus s = moveAside(store, "store failed authentication"); s != kStatusSuccess)
        return s;
    // Its journal extends the store moved aside, so it goes beside it.
    if (::access((folder_ / kJournalName).c_str(), F_OK) != 0)
        return kStatusSuccess;
    return moveAside(folder_ / kJournalName, "journal of that store");
}

SecurityStatus KeychainSession::loadJournal() {
    const std::filesystem::path journal = folder_ / kJournalName;
    int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return kStatusSuccess;
        logOnce(folder_, "journal unreadable");
        return kStatusNotAvailable;
    }
    Data file;
    bool read = readAll(fd, file);
    state_->journal = snapshotOf(fd, file);
    ::close(fd);
    if (!read) {
        logOnce(folder_, "journal unreadable");
        return kStatusNotAvailable;
    }
    // Store items are already in the list, so journal items follow them in the order they were
    // read. A damaged journal is moved aside alone, and the items of the store are kept.
    JournalRead records = readJournal(key_, state_->storeNonce, file);
    if (records.state == JournalRead::State::Damaged) {
        state_->journal = FileSnapshot();
        return moveAside(journal, "journal failed authentication");
    }
    // A stale journal holds nothing of this store; the next append starts it over.
    state_->journalEnd = records.validEnd;
    for (auto &item : records.items)
        state_->items.push_back(std::move(item));
    return kStatusSuccess;
}

SecurityStatus KeychainSession::moveAside(const std::filesystem::path &file, const std::string &why) {
    const long seconds = static_cast<long>(Clock::now().unixSeconds());
    // RENAME_NOREPLACE makes the kernel refuse an existing target, so an earlier copy survives.
    // Two store failures in second 100 give "keychain.db.corrupt-100" and then
    // "keychain.db.corrupt-100-1". Any error but EEXIST ends the loop.
    for (int attempt = 0;; ++attempt) {
        std::string name = file.filename().string() + ".corrupt-" + std::to_string(seconds);
        if (attempt > 0)
            name.append("-").append(std::to_string(attempt));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, (folder_ / name).c_str(), RENAME_NOREPLACE) == 0) {
            logError("security: keychain " + why + "; moved aside as " + name);
            return kStatusSuccess;
        }
        if (errno != EEXIST) {
            logOnce(folder_, "corrupt " + file.filename().string() + " cannot be moved aside");
            return kStatusNotAvailable;
        }
    }
}

SecurityStatus KeychainSession::writeStore(const Data &key) {
    // Cleared first so that every early return leaves the state marked as differing from the
    // files; it is set again only once the store is in place and the snapshots are renewed.
    matchesDisk_ = false;
    Value::Array array;
    array.reserve(state_->items.size());
    for (const auto &item : state_->items)
        array.emplace_back(item);
    auto encoded = plist::write(Value(std::move(array)), plist::Format::Binary);
    if (!encoded.ok())
        return kStatusBadParameter;
    Data plaintext = std::move(encoded).value();

    Data file(kMagic.begin(), kMagic.end());
    file.push_back(kFormatVersion);
    file.insert(file.end(), 3, 0);
    // Each write draws a fresh nonce, because AES-GCM breaks down if a nonce repeats under one
    // key. The new value also cuts the tie to any journal of the store being replaced.
    Data nonce(kSealNonceSize);
    if (copyRandomBytes(nonce) != kStatusSuccess) {
        wipe(plaintext);
        return kStatusNotAvailable;
    }
    file.insert(file.end(), nonce.begin(), nonce.end());
    // At this point `file` holds exactly the header, which is what unseal() passes as its first
    // kHeaderSize bytes. Adding anything before this call would make the store unreadable.
    std::optional<Data> sealed = seal(key, nonce, file, plaintext);
    wipe(plaintext);
    if (!sealed)
        return kStatusNotAvailable;
    file.insert(file.end(), sealed->begin(), sealed->end());

    const std::filesystem::path temporary = folder_ / kTemporaryName;
    if (!writeNewFile(temporary, file) || ::rename(temporary.c_str(), (folder_ / kStoreName).c_str()) != 0) {
        ::unlink(temporary.c_str());
        logError("security: keychain store cannot be written in " + folder_.string());
        return kStatusNotAvailable;
    }
    // The store holds the journal's items now; a journal left by a crash here is stale (bound to the
    // store replaced) and never replayed.
    if (::unlink((folder_ / kJournalName).c_str()) != 0 && errno != ENOENT)
        return kStatusNotAvailable;
    syncFolder(folder_);
    int fd = ::open((folder_ / kStoreName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return kStatusNotAvailable;
    state_->storeNonce = nonce;
    state_->store = snapshotOf(fd, std::move(file));
    ::close(fd);
    state_->journal = FileSnapshot();
    state_->journalEnd = 0;
    state_->key = key;
    matchesDisk_ = true;
    return kStatusSuccess;
}

SecurityStatus KeychainSession::save() { return writeStore(key_); }

// Edits made through items() need save() first: the journal path writes only the new item, yet
// then marks the whole state as matching the files.
SecurityStatus KeychainSession::append(Value::Dictionary item) {
    matchesDisk_ = false;
    std::optional<Data> record;
    // The limit is checked before the record is added: with a 10 KiB store, records are appended
    // while the journal is at most 65536 bytes, and the last may pass that. With a 1 MiB store the
    // limit is the store's size.
    if (!state_->storeNonce.empty() &&
        state_->journalEnd <= std::max(kJournalFloor, static_cast<size_t>(state_->store.info.st_size)))
        record = journalRecord(key_, state_->storeNonce, item);
    // The item joins the list after its record is made, because it is moved here, and before
    // writeStore(), which seals the list as it stands.
    state_->items.push_back(std::move(item));
    if (!record)
        return writeStore(key_);

    const std::filesystem::path journal = folder_ / kJournalName;
    const bool created = !state_->journal.exists;
    int fd = ::open(journal.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return kStatusNotAvailable;
    // Past the whole records lies a tail cut short, or a stale journal; neither is kept.
    const off_t end = static_cast<off_t>(state_->journalEnd);
    bool ok = ::ftruncate(fd, end) == 0 && ::lseek(fd, end, SEEK_SET) == end &&
              writeAll(fd, record->data(), record->size()) && ::fsync(fd) == 0;
    if (!ok) {
        // A failed write may leave part of a record, so the file is cut back to the last whole
        // one.
        if (::ftruncate(fd, end) == 0)
            ::fsync(fd);
        ::close(fd);
        logError("security: keychain journal cannot be written in " + folder_.string());
        return kStatusNotAvailable;
    }
    if (created)
        syncFolder(folder_);
    // The snapshot is built from the known bytes instead of reading the file again. The resize
    // mirrors the ftruncate above, and journalEnd may only grow afterwards.
    Data bytes = std::move(state_->journal.bytes);
    bytes.resize(state_->journalEnd);
    bytes.insert(bytes.end(), record->begin(), record->end());
    state_->journal = snapshotOf(fd, std::move(bytes));
    ::close(fd);
    state_->journalEnd += record->size();
    matchesDisk_ = true;
    return kStatusSuccess;
}

SecurityStatus KeychainSession::rollKey() {
    Data newKey;
    // The new key is on disk before the store is re-sealed. Between the store's rename and the
    // key's, "keychain.key" cannot open the store, and load() depends on this file.
    if (randomKey(newKey) != kStatusSuccess || !writeNewFile(folder_ / kNewKeyName, newKey)) {
        wipe(newKey);
        return kStatusNotAvailable;
    }
    if (SecurityStatus s = writeStore(newKey); s != kStatusSuccess) {
        ::unlink((folder_ / kNewKeyName).c_str());
        wipe(newKey);
        return s;
    }
    if (::rename((folder_ / kNewKeyName).c_str(), (folder_ / kKeyName).c_str()) != 0) {
        // The store is sealed under the new key already; the next open finishes the roll.
        wipe(newKey);
        return kStatusNotAvailable;
    }
    syncFolder(folder_);
    // key_ changes only after the rename, so it stays the key that "keychain.key" holds.
    wipe(key_);
    key_ = std::move(newKey);
    state_->key = key_;
    return kStatusSuccess;
}

} // namespace platform::security::detail
