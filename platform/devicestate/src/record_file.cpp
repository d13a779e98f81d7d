// Record files (see devicestate/record_file.h).
#include <devicestate/record_file.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/folder_lock.h>
#include <foundation/log.h>
#include <foundation/path.h>
#include <foundation/plist.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

using platform::Error;
using platform::Result;
using platform::Status;
using platform::Value;

namespace devicestate {

namespace {

// Reads and changes property-list dictionaries that several processes share. load sorts a file
// into missing, malformed or read, and both readers and writers act on that answer, while note
// keeps a malformed file from being logged again at each read. A change goes through update, which
// takes the process mutex and then the folder lock, loads, runs the callback, and replaces the
// file before letting go. Reads take neither of those locks and rely on the replacement being
// atomic.
enum class FileState { Missing, Malformed, Read };

// `values` is filled only when the state is Read, and `problem` only when it is Malformed.
struct Contents {
    FileState state = FileState::Missing;
    Value::Dictionary values;
    std::string problem;
};

struct Registry {
    std::mutex mutex;               // one writer per process; the flock orders processes
    std::mutex reportedMutex;       // guards `reported`
    std::set<std::string> reported; // host paths of malformed files already logged
};

Registry &registry() {
    static Registry instance;
    return instance;
}

Contents load(std::string_view devicePath) {
    Contents out;
    auto bytes = platform::files::readFile(devicePath);
    if (!bytes) {
        // Only these two mean there is no file; another failure, such as denied permission, makes
        // the file malformed, so update does not mistake it for an empty start.
        if (bytes.error().code() == ENOENT || bytes.error().code() == ENOTDIR)
            return out;
        out.state = FileState::Malformed;
        out.problem = bytes.error().localizedDescription();
        return out;
    }
    auto list = platform::plist::readValue(*bytes);
    if (!list || !list->isDictionary()) {
        out.state = FileState::Malformed;
        out.problem = list ? "not a dictionary" : list.error().localizedDescription();
        return out;
    }
    out.state = FileState::Read;
    out.values = std::move(*list->asDictionary());
    return out;
}

// Logs a malformed file once until it reads well again (or is replaced).
void note(std::string_view devicePath, const Contents &contents) {
    Registry &r = registry();
    std::lock_guard lock(r.reportedMutex);
    std::string key(devicePath);
    if (contents.state != FileState::Malformed) {
        // A missing or readable file clears the mark, so the next malformed content is logged
        // anew.
        r.reported.erase(key);
        return;
    }
    if (!r.reported.insert(key).second)
        return;
    platform::log::toSystemLog(platform::log::Level::Error, "devicestate",
                               "ignoring malformed fact file " + key + ": " + contents.problem);
}

} // namespace

std::optional<Value::Dictionary> read(std::string_view devicePath) {
    Contents contents = load(devicePath);
    note(devicePath, contents);
    if (contents.state != FileState::Read)
        return std::nullopt;
    return std::move(contents.values);
}

std::optional<Value> value(std::string_view devicePath, std::string_view key) {
    auto values = read(devicePath);
    if (!values)
        return std::nullopt;
    auto found = values->find(std::string(key));
    if (found == values->end())
        return std::nullopt;
    return found->second;
}

platform::Status setValue(std::string_view devicePath, const std::string &key, std::optional<Value> value) {
    // Removing a key that is not there answers false, so the file is left unwritten and the call
    // still succeeds.
    auto written = update(devicePath, [&](Value::Dictionary &values) {
        if (value)
            values[key] = std::move(*value);
        else
            return values.erase(key) > 0;
        return true;
    });
    if (!written.ok())
        return written.error();
    return {};
}

Result<Value::Dictionary> update(std::string_view devicePath,
                                 const std::function<bool(Value::Dictionary &)> &change) {
    std::string folder = platform::deletingLastPathComponent(devicePath);
    if (folder.empty())
        folder = "/";
    PLATFORM_TRY(platform::files::createFolder(folder));
    PLATFORM_TRY_ASSIGN(std::string hostFolder, platform::device::hostPath(folder));
    Registry &r = registry();
    // The mutex is not recursive and stays held while `change` runs, so a change must not call
    // update or setValue itself.
    std::lock_guard guard(r.mutex);
    // The lock is on the folder because the write replaces the file: a lock on the old file would
    // not hold back a writer opening the new one.
    platform::files::FolderLock lock(hostFolder);
    if (!lock.locked())
        return Error::posix(errno, folder);
    Contents contents = load(devicePath);
    // Done before `change` runs, which therefore starts from an empty dictionary.
    if (contents.state == FileState::Malformed) {
        note(devicePath, contents);
        PLATFORM_TRY_ASSIGN(std::string host, platform::device::hostPath(devicePath));
        // Never write over the only copy of what was there.
        if (::rename(host.c_str(), (host + ".bad").c_str()) != 0 && errno != ENOENT)
            return Error::posix(errno, std::string(devicePath));
        contents.values.clear();
    }
    if (!change(contents.values))
        return std::move(contents.values);
    // The values are copied here because they are moved out as the answer below.
    PLATFORM_TRY_ASSIGN(std::string xml, platform::plist::writeXML(Value(contents.values)));
    PLATFORM_TRY(platform::files::writeAtomically(devicePath, std::string_view(xml), 0644));
    note(devicePath, Contents{FileState::Read, {}, {}});
    return std::move(contents.values);
}

} // namespace devicestate
