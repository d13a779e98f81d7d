// The keychain's file: "keychain.db" sealed whole with AES-256-GCM under the 32-byte key in
// "keychain.key", both in one folder of the device root, under an advisory lock ("keychain.lock").
//
// Invariants:
// - A key file that is a symbolic link, not a regular 32-byte file, owned by another user or with any
//   group or other permission bit makes every call answer kStatusNotAvailable; it is never repaired or
//   rewritten, and the store is then left untouched.
// - A store that fails authentication is renamed aside (".corrupt-<unix seconds>", never replacing a
//   file) and an empty store starts; nothing is overwritten.
// - Items added since the store was last sealed whole are records of "keychain.journal" (see
//   keychain_journal.h), appended and synced; the store is sealed whole again, and the journal
//   removed, once the journal outgrows it, and on every other change.
// - Writes go to a temporary file, are synced, then renamed over the store. A key roll writes the new
//   key beside the old ("keychain.key.new"), re-seals the store under it, then renames the key; a roll
//   cut short is finished by the next open.
// - Every session checks the files against what this process last read or wrote (keychain_cache.h)
//   and re-reads what changed, so processes sharing the folder lose no item.
#pragma once

#include <security/status.h>

#include <foundation/value.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace platform::security::detail {

using KeychainItems = std::vector<Value::Dictionary>;
struct StoreCache;

// Exclusive access to the store for the length of one operation.
class KeychainSession {
public:
    // Takes the lock and reads the store. Statuses: kStatusNotAvailable (key file unsafe, folder or
    // lock unusable).
    static SecurityStatus open(const std::filesystem::path &folder, std::unique_ptr<KeychainSession> *out);
    ~KeychainSession();
    KeychainSession(const KeychainSession &) = delete;
    KeychainSession &operator=(const KeychainSession &) = delete;

    // Changes made through items() are kept by save().
    KeychainItems &items();
    const KeychainItems &items() const;
    SecurityStatus save();
    bool holdsPrimaryKeyOf(const Value::Dictionary &item);
    // Adds one item, at the cost of that item.
    SecurityStatus append(Value::Dictionary item);
    // A new key; the store re-sealed under it.
    SecurityStatus rollKey();

private:
    KeychainSession(std::filesystem::path folder, int lockFd);
    SecurityStatus loadKey();
    SecurityStatus load();
    SecurityStatus loadJournal();
    SecurityStatus moveAside(const std::filesystem::path &file, const std::string &why);
    SecurityStatus writeStore(const Data &key);

    std::filesystem::path folder_;
    int lockFd_ = -1;
    Data key_;
    std::unique_ptr<StoreCache> state_;
    bool matchesDisk_ = false;
};

} // namespace platform::security::detail
