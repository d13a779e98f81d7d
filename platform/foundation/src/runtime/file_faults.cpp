// The registry of file faults (see file_faults.h).
#include "file_faults.h"

#include <foundation/path.h>
#include <foundation/plist.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace platform::files::detail {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<FileFault> faults;
    // Lets faultBefore() skip the lock when no fault was ever added. It stays true after the last
    // fault is used up, until clearFaults().
    std::atomic<bool> any{false};
};

Registry &registry() {
    static auto *r = new Registry; // never destroyed: worker threads may still touch files at exit
    return *r;
}

// Gives stored and queried paths one spelling so they compare equal: "/var/./log" becomes
// "/var/log". A ".." is kept and links are not resolved.
std::string cleaned(std::string_view path) {
    std::string out = path.starts_with('/') ? "/" : "";
    for (const auto &c : pathComponents(path)) {
        if (c == "/" || c == ".")
            continue;
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += c;
    }
    return out;
}

void loadFromEnvironment() {
    const char *file = std::getenv(kFaultsEnvironment);
    if (!file || !*file)
        return;
    std::ifstream in(file, std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto list = plist::readValue(bytes);
    // A missing or malformed list adds no faults and raises no error.
    if (!list.ok() || !list->asArray())
        return;
    for (const auto &entry : *list->asArray()) {
        auto operation = operationNamed(entry["operation"].textOr());
        if (!operation)
            continue;
        FileFault fault;
        fault.operation = *operation;
        fault.path = entry["path"].textOr();
        // Without "errno" the error is 0, so the fault can delay the operation but lets it go on.
        fault.error = static_cast<int>(entry["errno"].asInt64().value_or(0));
        if (auto delay = entry["delay"].asDouble())
            fault.delay = seconds(*delay);
        // Without "count" it is -1, which is never counted down, so the fault plays every time.
        fault.remaining = static_cast<int>(entry["count"].asInt64().value_or(-1));
        addFault(std::move(fault));
    }
}

} // namespace

const char *operationName(FileOperation operation) {
    switch (operation) {
    case FileOperation::Open:
        return "open";
    case FileOperation::ReadDirectory:
        return "read-directory";
    case FileOperation::Stat:
        return "stat";
    case FileOperation::Unlink:
        return "unlink";
    case FileOperation::RemoveDirectory:
        break;
    }
    return "remove-directory";
}

// Goes through the names of operationName(), so both directions agree. A new operation must be
// added to this list too, or it cannot be found by name.
std::optional<FileOperation> operationNamed(std::string_view name) {
    for (auto operation : {FileOperation::Open, FileOperation::ReadDirectory, FileOperation::Stat,
                           FileOperation::Unlink, FileOperation::RemoveDirectory})
        if (name == operationName(operation))
            return operation;
    return std::nullopt;
}

// Faults are kept in the order added, and the first match plays.
void addFault(FileFault fault) {
    Registry &r = registry();
    fault.path = cleaned(fault.path);
    std::lock_guard lock(r.mutex);
    r.faults.push_back(std::move(fault));
    r.any = true;
}

void clearFaults() {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.faults.clear();
    r.any = false;
}

// Returns the errno the caller should fail with, or 0 to carry on.
int faultBefore(FileOperation operation, std::string_view devicePath) {
    static std::once_flag loaded;
    // The environment's faults are loaded on the first call. Loading must not call back into
    // faultBefore(), which would wait on its own once_flag.
    std::call_once(loaded, loadFromEnvironment);
    Registry &r = registry();
    if (!r.any.load(std::memory_order_acquire))
        return 0;
    FileFault played;
    {
        std::string path = cleaned(devicePath);
        std::lock_guard lock(r.mutex);
        // Used-up faults are passed over, so two faults for one operation and path play one after
        // the other. With a count of 2, `remaining` goes 2, 1, 0 and the third call moves on to
        // the next match.
        auto match = std::find_if(r.faults.begin(), r.faults.end(), [&](const FileFault &f) {
            return f.operation == operation && f.path == path && f.remaining != 0;
        });
        if (match == r.faults.end())
            return 0;
        // Copied so that the delay and the action run after the lock is released. Other threads
        // are not held up meanwhile, and the action may itself add or clear faults.
        played = *match;
        if (match->remaining > 0)
            --match->remaining;
    }
    if (played.delay)
        Clock::sleepFor(*played.delay);
    if (played.action)
        played.action();
    return played.error;
}

} // namespace platform::files::detail
