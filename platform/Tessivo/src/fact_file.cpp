// Reading fact files leniently and editing them under a lock.
#include <Tessivo/fact_file.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/path.h>
#include <foundation/plist.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace Tessivo {

namespace {

// Paths found malformed and logged, until they read well again.
std::mutex gMalformedMutex;
std::set<std::string> gMalformed;

void noteReadable(std::string_view path, bool readable, const std::string &why = {}) {
    std::lock_guard lock(gMalformedMutex);
    std::string key(path);
    if (readable) {
        gMalformed.erase(key);
        return;
    }
    if (gMalformed.insert(key).second)
        platform::log::toSystemLog(platform::log::Level::Error, "Tessivo",
                                   "ignoring malformed fact file " + key + ": " + why);
}

std::string lockPathFor(std::string_view devicePath) {
    std::string path(devicePath);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".lock";
}

// An exclusive lock on the lock file beside `devicePath` for the life of the object.
class EditLock {
public:
    static platform::Result<EditLock> take(std::string_view devicePath) {
        std::string lockPath = lockPathFor(devicePath);
        size_t slash = lockPath.rfind('/');
        if (slash != std::string::npos && slash > 0)
            PLATFORM_TRY(platform::files::createFolder(lockPath.substr(0, slash)));
        PLATFORM_TRY_ASSIGN(
            int fd, platform::device::openFile(lockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        EditLock lock(fd);
        while (::flock(fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return platform::Error::posix(errno, "lock " + lockPath);
        return lock;
    }
    EditLock(EditLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    EditLock(const EditLock &) = delete;
    EditLock &operator=(const EditLock &) = delete;
    ~EditLock() {
        if (fd_ >= 0)
            ::close(fd_); // drops the lock
    }

private:
    explicit EditLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace

std::optional<platform::Value::Dictionary> readFactFile(std::string_view devicePath) {
    auto bytes = platform::files::readFile(devicePath);
    if (!bytes)
        return std::nullopt;
    auto list = platform::plist::readValue(*bytes);
    if (!list) {
        noteReadable(devicePath, false, list.error().localizedDescription());
        return std::nullopt;
    }
    if (!list->isDictionary()) {
        noteReadable(devicePath, false, std::string("its root is ") + platform::kindName(list->kind()));
        return std::nullopt;
    }
    noteReadable(devicePath, true);
    return std::move(*list->asDictionary());
}

platform::Status editFactFile(std::string_view devicePath,
                              const std::function<void(platform::Value::Dictionary &)> &change) {
    PLATFORM_TRY_ASSIGN(EditLock lock, EditLock::take(devicePath));
    platform::Value::Dictionary entries;
    if (auto bytes = platform::files::readFile(devicePath))
        if (auto list = platform::plist::readValue(*bytes); list && list->isDictionary())
            entries = std::move(*list->asDictionary());
    change(entries);
    PLATFORM_TRY_ASSIGN(
        auto xml, platform::plist::write(platform::Value(std::move(entries)), platform::plist::Format::XML));
    return platform::files::writeAtomically(devicePath, xml);
}

platform::Status writeMalformedFactFile(std::string_view devicePath) {
    PLATFORM_TRY_ASSIGN(EditLock lock, EditLock::take(devicePath));
    return platform::files::writeAtomically(devicePath, std::string_view("<plist><dict><key>cut"));
}

platform::Status removeFactFile(std::string_view devicePath) {
    PLATFORM_TRY_ASSIGN(EditLock lock, EditLock::take(devicePath));
    auto removed = platform::files::removeItem(devicePath);
    if (!removed.ok() && removed.error().code() == ENOENT)
        return {};
    return removed;
}

} // namespace Tessivo
