// Pass-through coordination and the table of promised files.
#include <foundation/file_coordinator.h>

#include <foundation/files.h>

#include <map>
#include <mutex>

namespace platform::files {

namespace {
std::mutex gLock;
std::map<std::string, std::string> &promises() {
    static std::map<std::string, std::string> table;
    return table;
}
} // namespace

// The accessor runs on the calling thread before this returns, and gets the URL unchanged. For a
// URL that is not a file's, it is not called and the result is false.
bool FileCoordinator::coordinateReading(const URL &url, unsigned,
                                        const std::function<void(const URL &)> &accessor, Error *error) {
    if (!url.isFileURL()) {
        if (error)
            *error = Error::posix(EINVAL, url.description());
        return false;
    }
    accessor(url);
    return true;
}

std::optional<URL> FileCoordinator::physicalURLForPromise(const URL &url) {
    auto path = url.filePath();
    if (!path)
        return std::nullopt;
    std::string physical;
    {
        // The lock covers only the lookup; the path is copied out so the file check below runs
        // without it.
        std::lock_guard lock(gLock);
        auto it = promises().find(*path);
        if (it == promises().end())
            return std::nullopt;
        physical = it->second;
    }
    if (exists(*path))
        return std::nullopt; // the promise has been kept: the file is here
    return URL::fileURL(physical);
}

// A second promise for the same path replaces the first. Paths are matched as exact strings, so
// this must be the form that filePath() gives for the URL.
void FileCoordinator::setPromise(const std::string &promisedPath, const std::string &physicalPath) {
    std::lock_guard lock(gLock);
    promises()[promisedPath] = physicalPath;
}

void FileCoordinator::clearPromises() {
    std::lock_guard lock(gLock);
    promises().clear();
}

} // namespace platform::files
