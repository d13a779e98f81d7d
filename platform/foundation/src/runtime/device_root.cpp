// Device path -> host path. Resolution walks the path one component at a time, reading each link
// it meets, so a ".." is taken on the real (resolved) folder and can be checked against the root;
// nothing is resolved by the host's realpath, which would happily leave the root.
#include <foundation/device_root.h>

#include "file_faults.h"

#include <foundation/file_protection.h>
#include <foundation/path.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <limits.h>
#include <mutex>
#include <set>
#include <vector>

namespace platform::device {

namespace {

// As the kernel's limit on links followed while resolving one path.
constexpr int kMaxLinks = 40;

std::vector<std::string> relativeComponents(std::string_view path) {
    std::vector<std::string> out;
    for (auto &c : pathComponents(path))
        if (c != "/")
            out.push_back(std::move(c));
    return out;
}

std::string joinUnder(const std::string &base, const std::vector<std::string> &components) {
    std::string out = base;
    for (const auto &c : components) {
        out += '/';
        out += c;
    }
    return out;
}

Status makeFolder(const std::string &path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return {};
    return Error::posix(errno, path);
}

Status makeRootLayout(const std::string &root) {
    // The root itself and its parents, as mkdir -p.
    std::string partial;
    for (const auto &c : pathComponents(root)) {
        partial = partial.empty() ? c : appendingPathComponent(partial, c);
        PLATFORM_TRY(makeFolder(partial, 0755));
    }
    PLATFORM_TRY(makeFolder(root + "/private", 0755));
    for (const char *name : {"var", "tmp", "etc"}) {
        std::string target = std::string("private/") + name;
        PLATFORM_TRY(makeFolder(root + "/" + target, std::string_view(name) == "tmp" ? 01777 : 0755));
        std::string link = root + "/" + name;
        struct stat st {};
        if (::lstat(link.c_str(), &st) != 0 && ::symlink(target.c_str(), link.c_str()) != 0 &&
            errno != EEXIST)
            return Error::posix(errno, link);
    }
    return {};
}

Status ensureLayout(const std::string &root) {
    // Never destroyed: worker threads may still resolve paths while the process exits.
    static auto &mutex = *new std::mutex;
    static auto &preparedRoots = *new std::set<std::string>;
    std::lock_guard lock(mutex);
    if (preparedRoots.count(root))
        return {};
    PLATFORM_TRY(makeRootLayout(root));
    preparedRoots.insert(root);
    return {};
}

// The resolved components (below the root) of a device path.
Result<std::vector<std::string>> resolveComponents(const std::string &root, std::string_view devicePath,
                                                   FollowLast follow) {
    std::vector<std::string> resolved;
    std::deque<std::string> pending;
    for (auto &c : relativeComponents(devicePath))
        pending.push_back(std::move(c));
    int linksLeft = kMaxLinks;
    bool missing = false; // once a component is missing nothing below it can be a link
    while (!pending.empty()) {
        std::string c = std::move(pending.front());
        pending.pop_front();
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            if (resolved.empty())
                return Error::posix(EXDEV, devicePath);
            resolved.pop_back();
            missing = false;
            continue;
        }
        resolved.push_back(std::move(c));
        if (missing || (pending.empty() && follow == FollowLast::No))
            continue;
        std::string host = joinUnder(root, resolved);
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0) {
            missing = true;
            continue;
        }
        if (!S_ISLNK(st.st_mode))
            continue;
        if (--linksLeft < 0)
            return Error::posix(ELOOP, devicePath);
        char buffer[PATH_MAX];
        ssize_t n = ::readlink(host.c_str(), buffer, sizeof buffer);
        if (n < 0)
            return Error::posix(errno, devicePath);
        std::string_view target(buffer, static_cast<size_t>(n));
        resolved.pop_back();
        if (!target.empty() && target.front() == '/')
            resolved.clear();
        auto targetComponents = relativeComponents(target);
        pending.insert(pending.begin(), targetComponents.begin(), targetComponents.end());
    }
    return resolved;
}

bool isUnder(std::string_view path, std::string_view base) {
    if (path.size() < base.size() || path.substr(0, base.size()) != base)
        return false;
    return path.size() == base.size() || path[base.size()] == '/' || base == "/";
}

} // namespace

std::string root() {
    if (const char *r = std::getenv("DEVICE_ROOT"); r && *r) {
        std::string out(r);
        while (out.size() > 1 && out.back() == '/')
            out.pop_back();
        return out;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    return base + "/device-root-" + std::to_string(::getuid());
}

Status prepareLayout() { return ensureLayout(root()); }

namespace {

// The root folder held open, checked against the root's path on every use so a root removed and
// made again (or a new DEVICE_ROOT) is opened afresh.
struct RootHandle {
    std::mutex mutex;
    std::string path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

RootHandle &rootHandle() {
    static auto *handle = new RootHandle;
    return *handle;
}

// Runs `use` with the root's descriptor (or -1) under the handle's lock, reopening it when the root
// changed.
template <typename Use> auto withRootDescriptor(const std::string &r, Use use) {
    struct stat current {};
    bool present = ::stat(r.c_str(), &current) == 0;
    RootHandle &h = rootHandle();
    std::lock_guard lock(h.mutex);
    if (present && (h.fd < 0 || h.path != r || h.device != current.st_dev || h.inode != current.st_ino)) {
        if (h.fd >= 0)
            ::close(h.fd);
        h.fd = ::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        h.path = r;
        h.device = current.st_dev;
        h.inode = current.st_ino;
    }
    return use(present ? h.fd : -1);
}

} // namespace

namespace {

// Kernels without openat2: every component opened below the last with O_NOFOLLOW, so a link
// anywhere fails (ELOOP or ENOTDIR) and ".." is refused.
Result<int> openEachComponentWithoutLinks(const std::string &r, std::string_view devicePath, int flags,
                                          unsigned mode) {
    auto components = relativeComponents(devicePath);
    int dir = ::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return Error::posix(errno, devicePath);
    for (size_t i = 0; i < components.size(); ++i) {
        const auto &c = components[i];
        if (c == "..") {
            ::close(dir);
            return Error::posix(EXDEV, devicePath);
        }
        bool last = i + 1 == components.size();
        int next = last
                       ? ::openat(dir, std::string(c).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                       : ::openat(dir, std::string(c).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        ::close(dir);
        if (next < 0)
            return Error::posix(e, devicePath);
        dir = next;
    }
    return dir;
}

Result<int> openInRoot(std::string_view devicePath, int flags, unsigned mode, bool noLinks = false) {
    std::string r = root();
    PLATFORM_TRY(ensureLayout(r));
    std::string relative;
    for (const auto &c : relativeComponents(devicePath)) {
        if (!relative.empty())
            relative += '/';
        relative += c;
    }
    if (relative.empty())
        relative.push_back('.');
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // O_TMPFILE holds O_DIRECTORY's bit: a folder opened to be read takes no mode.
    how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS | (noLinks ? RESOLVE_NO_SYMLINKS : 0);
    auto [inRoot, error] = withRootDescriptor(r, [&](int base) {
        long opened = -1;
        if (base < 0)
            return std::pair<long, int>{-1, ENOSYS};
        do {
            opened = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
        } while (opened < 0 && errno == EAGAIN);
        return std::pair<long, int>{opened, opened < 0 ? errno : 0};
    });
    if (inRoot >= 0)
        return static_cast<int>(inRoot);
    if (error != ENOSYS && error != EPERM)
        return Error::posix(error, devicePath);
    if (noLinks)
        return openEachComponentWithoutLinks(r, devicePath, flags, mode);
    // Kernels without openat2 (or a sandbox refusing it): resolve here, then open.
    PLATFORM_TRY_ASSIGN(auto host,
                        hostPath(devicePath, (flags & O_NOFOLLOW) ? FollowLast::No : FollowLast::Yes));
    int fd = ::open(host.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        return Error::posix(errno, devicePath);
    return fd;
}

// The gate's verdict on an opened file's contents; the descriptor is closed when refused.
Status judged(int fd, int flags, std::string_view devicePath) {
    if ((flags & O_PATH) || !files::protectionGateInstalled())
        return {};
    const int access = flags & O_ACCMODE;
    const files::ProtectionClass protection = files::protectionOf(fd);
    int64_t refusal = 0;
    if (access != O_WRONLY && !files::protectionAllows(protection, files::ProtectedAccess::Read))
        refusal = kFileReadNoPermissionError;
    else if (access != O_RDONLY && !files::protectionAllows(protection, files::ProtectedAccess::Write))
        refusal = kFileWriteNoPermissionError;
    if (!refusal)
        return {};
    ::close(fd);
    Error e = Error::make(kGeneralErrorDomain, refusal, "The file is protected while the device is locked.");
    e.setInfo(kFilePathErrorKey, Value(std::string(devicePath)));
    return e;
}

} // namespace

Result<int> openFile(std::string_view devicePath, int flags, unsigned mode) {
    PLATFORM_TRY_ASSIGN(int fd, openInRoot(devicePath, flags, mode));
    PLATFORM_TRY(judged(fd, flags, devicePath));
    return fd;
}

Result<int> openFile(std::string_view devicePath, int flags, Links links, unsigned mode) {
    // The root's own layout links ("/var", "/tmp", "/etc") are taken as their targets; every other
    // link refuses the path.
    std::string path(devicePath);
    auto components = relativeComponents(path);
    if (!components.empty() && (components[0] == "var" || components[0] == "tmp" || components[0] == "etc"))
        path = "/private/" + path.substr(path.find(components[0]));
    PLATFORM_TRY_ASSIGN(int fd, openInRoot(path, flags | O_NOFOLLOW, mode, links == Links::None));
    PLATFORM_TRY(judged(fd, flags, devicePath));
    return fd;
}

Result<int> openNoFollow(std::string_view devicePath) {
    if (int injected = files::detail::faultBefore(files::detail::FileOperation::Open, devicePath))
        return Error::posix(injected, devicePath);
    return openInRoot(devicePath, O_PATH | O_NOFOLLOW, 0);
}

Result<std::string> hostPath(std::string_view devicePath, FollowLast follow) {
    std::string r = root();
    PLATFORM_TRY(ensureLayout(r));
    PLATFORM_TRY_ASSIGN(auto components, resolveComponents(r, devicePath, follow));
    return components.empty() ? r : joinUnder(r, components);
}

Result<std::string> devicePath(std::string_view hostPath) {
    std::string r = root();
    std::string base = r;
    if (!isUnder(hostPath, base)) {
        char real[PATH_MAX];
        if (!::realpath(r.c_str(), real) || !isUnder(hostPath, real))
            return Error::posix(EXDEV, hostPath);
        base = real;
    }
    std::string rest(hostPath.substr(base.size()));
    for (const auto &c : relativeComponents(rest))
        if (c == "..")
            return Error::posix(EXDEV, hostPath);
    return rest.empty() ? std::string("/") : rest;
}

Result<std::string> canonicalPath(std::string_view devicePath) {
    std::string r = root();
    PLATFORM_TRY(ensureLayout(r));
    PLATFORM_TRY_ASSIGN(auto components, resolveComponents(r, devicePath, FollowLast::Yes));
    return components.empty() ? std::string("/") : joinUnder("", components);
}

} // namespace platform::device
