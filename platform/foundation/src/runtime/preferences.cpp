// The preference store. Each domain file has an in-process copy (loaded at first use, replaced by
// synchronize and by every write). Writers take an flock on the file's folder, not the file: the
// file is replaced by rename, and a lock on a replaced inode would guard nothing.
#include <foundation/preferences.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/folder_lock.h>
#include <foundation/log.h>
#include <foundation/path.h>
#include <foundation/plist.h>
#include <foundation/process.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

namespace platform::preferences {

namespace {

// The mutex covers both members and stays held while a file is read or written. A file that is
// missing or can't be read is remembered as an empty dictionary, so it isn't tried again until
// synchronize, a write or resetCache.
struct Store {
    std::mutex mutex;
    std::map<std::string, Value::Dictionary> copies; // by the file's device path
    std::set<std::string> reportedCorrupt;
};

Store &store() {
    static Store *s = new Store; // lives for the process
    return *s;
}

// Atomic because both are used without the store's mutex. While the flag is set, synchronize fails
// before it touches the file, yet the call is still counted.
std::atomic<bool> gSynchronizeFails{false};
std::atomic<size_t> gSynchronizeCount{0};

// Kept apart because a write treats them differently: it starts from nothing when Missing, merges
// when Read, moves the file aside when Corrupt and gives up when Unreadable.
enum class FileState { Missing, Read, Corrupt, Unreadable };

struct FileContents {
    FileState state = FileState::Missing;
    Value::Dictionary values;
};

std::optional<std::string> homeOf(const User &user) {
    std::optional<process::Account> account;
    if (user.kind == User::Kind::Named)
        account = process::account(user.name);
    else
        account = process::currentAccount();
    if (!account || account->home.empty())
        return std::nullopt;
    return account->home;
}

// Reads and parses the file; a corrupt one is reported once per path.
FileContents readFileAt(const std::string &path, Store &s) {
    auto bytes = files::readFile(path);
    // Only ENOENT means there is no file. Any other error is Unreadable, so that a file which may
    // hold values isn't taken for an empty one.
    if (!bytes.ok())
        return {bytes.error().code() == ENOENT ? FileState::Missing : FileState::Unreadable, {}};
    auto value = plist::readValue(*bytes);
    // A property list that parses but has something other than a dictionary at its root counts as
    // corrupt.
    if (value.ok() && value->isDictionary())
        return {FileState::Read, *value->asDictionary()};
    if (s.reportedCorrupt.insert(path).second)
        log::toSystemLog(log::Level::Error, process::programName(),
                         "Preferences file " + path + " is corrupt; reading it as empty");
    return {FileState::Corrupt, {}};
}

// The caller must hold s.mutex for as long as it uses the reference, since a write, synchronize or
// resetCache can replace or destroy the dictionary.
Value::Dictionary &copyOf(const std::string &path, Store &s) {
    auto it = s.copies.find(path);
    if (it == s.copies.end())
        it = s.copies.emplace(path, readFileAt(path, s).values).first;
    return it->second;
}

// Merges the changes into what is on disk now, not into the cached copy, so keys written by other
// processes survive. With {a: 1, b: 2} on disk, setting b to 3 and removing a writes {b: 3}.
Status rewrite(const std::string &path, const Value::Dictionary &toSet,
               const std::vector<std::string> &toRemove) {
    std::string folder = deletingLastPathComponent(path);
    if (folder.empty())
        folder.push_back('/');
    PLATFORM_TRY(files::createFolder(folder));
    PLATFORM_TRY_ASSIGN(std::string hostFolder, device::hostPath(folder));
    auto &s = store();
    std::lock_guard guard(s.mutex); // one writer per process; the flock orders processes
    // Taken before the read and held past the write, so another process that takes this lock can't
    // change the file in between and have its change lost.
    files::FolderLock lock(hostFolder);
    if (!lock.locked())
        return Error::posix(errno, folder);
    FileContents current = readFileAt(path, s);
    // Going on would merge into an empty dictionary and replace the file, losing the keys that
    // couldn't be read.
    if (current.state == FileState::Unreadable)
        return Error::posix(EIO, path);
    if (current.state == FileState::Corrupt) {
        PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(path));
        // ENOENT is accepted because the file has gone and nothing is left to preserve. An earlier
        // ".bad" file is replaced.
        if (::rename(host.c_str(), (host + ".bad").c_str()) != 0 && errno != ENOENT)
            return Error::posix(errno, path); // never write over the only copy of what was there
        // The path starts afresh, so a later corruption of the new file is reported again.
        s.reportedCorrupt.erase(path);
    }
    Value::Dictionary merged = std::move(current.values);
    for (const auto &[k, v] : toSet)
        merged[k] = v;
    // Removals come after sets, so a key in both lists ends up removed.
    for (const auto &k : toRemove)
        merged.erase(k);
    PLATFORM_TRY_ASSIGN(std::string xml, plist::writeXML(Value(merged)));
    PLATFORM_TRY(files::writeAtomically(path, std::string_view(xml), 0600));
    // Reached only once the file is written: a failed write leaves the old copy in place.
    s.copies[path] = std::move(merged);
    return {};
}

} // namespace

// A domain that starts with "/" is itself the path less its extension, and user and host are
// ignored. Otherwise, with home "/h", domain "d" and a host named "m", the result is
// "/h/Library/Preferences/ByHost/d.m.plist". Without a home the path is relative.
std::string filePath(std::string_view domain, const User &user, const Host &host) {
    if (!domain.empty() && domain.front() == '/')
        return std::string(domain) + ".plist";
    std::string file = std::string(domain) + ".plist";
    if (user.kind == User::Kind::Any)
        return (host.kind == Host::Kind::Any ? "/Network/Library/Preferences/" : "/Library/Preferences/") +
               file;
    auto home = homeOf(user);
    std::string base = home ? *home + "/Library/Preferences/" : std::string("Library/Preferences/");
    switch (host.kind) {
    case Host::Kind::Any:
        return base + file;
    case Host::Kind::Current:
        return base + "ByHost/" + file;
    case Host::Kind::Named:
        return base + "ByHost/" + std::string(domain) + "." + host.name + ".plist";
    }
    return base + file;
}

// Answers from the in-process copy, so another process's write is not seen until synchronize or a
// write here reloads the file. The value is copied out before the lock is released.
std::optional<Value> copyValue(std::string_view key, std::string_view domain, const User &user,
                               const Host &host) {
    std::string path = filePath(domain, user, host);
    auto &s = store();
    std::lock_guard lock(s.mutex);
    auto &values = copyOf(path, s);
    auto it = values.find(std::string(key));
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

// No value and a null Value both mean removal. Removing an absent key still rewrites the file,
// creating it if need be.
Status setValue(std::string_view key, std::optional<Value> value, std::string_view domain, const User &user,
                const Host &host) {
    if (!value || value->isNull())
        return rewrite(filePath(domain, user, host), {}, {std::string(key)});
    return rewrite(filePath(domain, user, host), {{std::string(key), std::move(*value)}}, {});
}

// All changes go into one replacement of the file, so a reader finds either none or all of them.
Status setValues(const Value::Dictionary &toSet, const std::vector<std::string> &toRemove,
                 std::string_view domain, const User &user, const Host &host) {
    return rewrite(filePath(domain, user, host), toSet, toRemove);
}

Value::Dictionary copyAll(std::string_view domain, const User &user, const Host &host) {
    std::string path = filePath(domain, user, host);
    auto &s = store();
    std::lock_guard lock(s.mutex);
    return copyOf(path, s);
}

std::vector<std::string> copyKeyList(std::string_view domain, const User &user, const Host &host) {
    std::vector<std::string> keys;
    for (const auto &[k, v] : copyAll(domain, user, host))
        keys.push_back(k);
    return keys;
}

// Only reads, since writes go straight to disk. A missing file succeeds with an empty copy, an
// unreadable one fails and keeps the old copy, and a corrupt one fails but leaves the copy empty.
bool synchronize(std::string_view domain, const User &user, const Host &host) {
    ++gSynchronizeCount;
    if (gSynchronizeFails)
        return false;
    std::string path = filePath(domain, user, host);
    auto &s = store();
    std::lock_guard lock(s.mutex);
    FileContents contents = readFileAt(path, s);
    if (contents.state == FileState::Unreadable)
        return false;
    s.copies[path] = std::move(contents.values);
    return contents.state != FileState::Corrupt;
}

// Forgets the corruption reports too, so a file that is still corrupt is logged again at its next
// read.
void resetCache() {
    auto &s = store();
    std::lock_guard lock(s.mutex);
    s.copies.clear();
    s.reportedCorrupt.clear();
}

void setSynchronizeFails(bool fail) { gSynchronizeFails = fail; }
size_t synchronizeCount() { return gSynchronizeCount; }
void resetSynchronizeCount() { gSynchronizeCount = 0; }

} // namespace platform::preferences
