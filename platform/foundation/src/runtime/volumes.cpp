// Volumes and document identifiers on inodes. Resolution walks the volume's tree (never following
// links, never leaving its device) into an inode map, refreshed when a lookup misses or a remembered
// path no longer holds that inode.
#include <foundation/volumes.h>

#include <foundation/device_root.h>
#include <foundation/error.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::volumes {

namespace {

// The two maps are a cache filled together by refresh and may be out of date, so lookups check an
// entry against the disk before trusting it. An unmounted volume keeps its entry here but refuses
// lookups.
struct Volume {
    std::string mountPoint;
    UUID uuid;
    uint64_t device = 0;
    bool mounted = true;
    bool test = false;
    std::unordered_map<uint64_t, std::string> byInode;        // object ID -> path
    std::unordered_multimap<uint32_t, uint64_t> byDocumentID; // the low 32 bits -> object IDs
};

// The lock covers everything here, including the Volume pointers handed out by the helpers: adding
// a volume may move the others, so such a pointer is good only until then and only under the lock.
struct State {
    std::mutex lock;
    std::vector<Volume> volumes;
    std::map<uint32_t, int> injected;
};

State &state() {
    static State s;
    return s;
}

// The root folder "/" stays as it is; "/a//" becomes "/a".
std::string withoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The character after the prefix must be a slash, so "/a/b/c" is under "/a/b" but "/a/bc" is not.
// "/" holds every absolute path and has no further slash to look for.
bool under(const std::string &path, const std::string &folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder == "/" || path[folder.size()] == '/'));
}

// The UUID of the device root's volume, made once and kept in the root.
UUID rootVolumeUUID(const std::string &root) {
    std::string file = root + "/.volume-uuid";
    std::ifstream in(file);
    std::string text;
    if (in >> text)
        if (auto u = UUID::fromString(text))
            return *u;
    UUID made = UUID::random();
    std::string tmp = file + ".tmp" + std::to_string(getpid());
    // The temporary stream is closed at the end of this statement, so the text is complete before
    // link gives it its final name. A reader thus never sees a half-written UUID, and link refuses
    // to replace an existing file.
    std::ofstream(tmp) << made.uuidString() << "\n";
    // Another process may have made one meanwhile: keep whichever landed first.
    if (link(tmp.c_str(), file.c_str()) != 0) {
        unlink(tmp.c_str());
        std::ifstream again(file);
        if (again >> text)
            if (auto u = UUID::fromString(text))
                return *u;
    }
    unlink(tmp.c_str());
    // Also reached when the link failed and no valid UUID could be read back; the made one then
    // serves without having been kept.
    return made;
}

// The volume holding `path`, registering the device root's volume on first use. Caller holds the lock.
Volume *volumeFor(State &s, const std::string &path) {
    Volume *best = nullptr;
    // The longest mount point wins, so a test volume inside the device root takes its paths from
    // the root's volume. Of two equal ones, the first registered is kept.
    for (auto &v : s.volumes)
        if (under(path, v.mountPoint) && (!best || v.mountPoint.size() > best->mountPoint.size()))
            best = &v;
    if (best)
        return best;
    std::string root = withoutTrailingSlash(device::root());
    if (under(path, root)) {
        struct stat st {};
        if (stat(root.c_str(), &st) != 0)
            return nullptr;
        Volume v;
        v.mountPoint = root;
        v.uuid = rootVolumeUUID(v.mountPoint);
        v.device = st.st_dev;
        // May move the existing volumes, so pointers from earlier calls must not be used after
        // this.
        s.volumes.push_back(std::move(v));
        return &s.volumes.back();
    }
    return nullptr;
}

Volume *volumeByDevice(State &s, uint64_t device) {
    for (auto &v : s.volumes)
        if (v.device == device)
            return &v;
    return nullptr;
}

void walk(const std::string &folder, dev_t dev, std::unordered_map<uint64_t, std::string> &out, int depth) {
    // Bounds the recursion. Each level keeps its folder open while its children are walked, so
    // this also limits the open descriptors.
    if (depth > 64)
        return;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat st {};
        // Asked of the open folder: the kernel need not walk the whole path again for every entry.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != dev)
            continue;
        // A file with several hard links is remembered under the name seen last.
        out[st.st_ino] = path;
        if (S_ISDIR(st.st_mode))
            walk(path, dev, out, depth + 1);
    }
    closedir(d);
}

// Rebuilds both maps from the disk. If the mount point is gone they stay empty, and lookups then
// find nothing.
void refresh(Volume &v) {
    v.byInode.clear();
    v.byDocumentID.clear();
    struct stat st {};
    if (lstat(v.mountPoint.c_str(), &st) != 0)
        return;
    // The device comes from the disk rather than from v.device, since a test volume may carry a
    // made-up number that no entry would match.
    walk(v.mountPoint, st.st_dev, v.byInode, 0);
    // Different inodes can share their low half: 5 and 0x100000005 both have document ID 5, which
    // is why the map allows duplicates.
    for (const auto &entry : v.byInode)
        v.byDocumentID.emplace(static_cast<uint32_t>(entry.first & 0xffffffffu), entry.first);
}

// Catches a path that was removed, or renamed and its name taken by another file, since the map
// was built.
bool stillThere(const std::string &path, uint64_t inode) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && st.st_ino == inode;
}

// A path's components without "" and ".".
std::vector<std::string_view> plainComponents(std::string_view path) {
    // The pieces are views into path, so its text must outlive the result. "/a//./b" gives "a" and
    // "b".
    std::vector<std::string_view> out;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto c = path.substr(start, end - start);
        if (!c.empty() && c != ".")
            out.push_back(c);
        start = end + 1;
    }
    return out;
}

// Looks at whole components only: "a..b" is an ordinary name.
bool hasParentComponent(std::string_view path) {
    for (auto c : plainComponents(path))
        if (c == "..")
            return true;
    return false;
}

// The host path a device path resolves to when no link lies on the way but, perhaps, one in the
// root itself ("/var" -> "private/var"): the opened file and that path, proven by the kernel
// refusing every link on it. None when the path is not of that simple kind.
std::optional<std::pair<int, std::string>> openWithoutLinks(const std::string &root,
                                                            std::string_view devicePath) {
    auto components = plainComponents(devicePath); // no ".." among them: the caller saw to it
    std::string host = root;
    size_t from = 0;
    if (!components.empty()) {
        std::string first = root + "/" + std::string(components[0]);
        char target[PATH_MAX];
        ssize_t n = readlink(first.c_str(), target, sizeof target);
        // A target that fills the buffer may have been cut, so it isn't used.
        if (n >= static_cast<ssize_t>(sizeof target))
            return std::nullopt;
        if (n >= 0) {
            // An absolute target is a device path again; a ".." in it is left to the walk.
            for (auto c : plainComponents(std::string_view(target, static_cast<size_t>(n)))) {
                if (c == "..")
                    return std::nullopt;
                host += '/';
                host += c;
            }
            // The link's target already stands in for the first component. With "/var" pointing to
            // "private/var", "/var/x" becomes the root followed by "/private/var/x".
            from = 1;
        } else if (errno != EINVAL) {
            return std::nullopt;
        }
    }
    for (size_t i = from; i < components.size(); ++i) {
        host += '/';
        host += components[i];
    }
    open_how how{};
    // O_PATH needs no read permission on the file and still allows fstat.
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // A failure of any kind, including a kernel without this call, only sends the caller to the
    // slower walk.
    long fd = syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how);
    if (fd < 0)
        return std::nullopt;
    // The descriptor now belongs to the caller, who must close it.
    return std::pair<int, std::string>{static_cast<int>(fd), std::move(host)};
}

// Each of these calls takes the state's lock itself, so this must run without it held; the mutex
// isn't recursive.
Result<DocumentKey> documentKeyByComponents(std::string_view devicePath) {
    PLATFORM_TRY_ASSIGN(auto host, device::hostPath(devicePath));
    PLATFORM_TRY_ASSIGN(auto id, documentID(host));
    PLATFORM_TRY_ASSIGN(auto mount, mountPoint(host));
    PLATFORM_TRY_ASSIGN(auto uuid, volumeUUID(mount));
    return DocumentKey{id, uuid};
}

} // namespace

// The ID is the low 32 bits of the inode number. A link gets its own ID, not its target's.
Result<uint32_t> documentID(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return Error::posix(errno, path);
    return static_cast<uint32_t>(st.st_ino & 0xffffffffu);
}

Result<std::string> mountPoint(const std::string &path) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    if (auto *v = volumeFor(s, path))
        return v->mountPoint;
    // A path outside every known volume: climb to where the device changes.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return Error::posix(errno, path);
    std::string current = path;
    // If "/mnt/d/a" and "/mnt/d" share a device and "/mnt" has another, the climb stops with
    // "/mnt/d".
    while (current.size() > 1) {
        std::string parent = current.substr(0, current.find_last_of('/'));
        if (parent.empty())
            parent.push_back('/');
        struct stat ps {};
        if (stat(parent.c_str(), &ps) != 0 || ps.st_dev != st.st_dev)
            break;
        current = parent;
    }
    return current;
}

Result<UUID> volumeUUID(const std::string &mount) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    auto *v = volumeFor(s, withoutTrailingSlash(mount));
    // Only the mount point itself is accepted; a folder inside the volume gives ENOENT.
    if (!v || v->mountPoint != withoutTrailingSlash(mount))
        return Error::posix(ENOENT, mount);
    return v->uuid;
}

// A registered volume's own number comes before the one from stat, so paths in a test volume
// report the device it was added with.
Result<uint64_t> deviceOf(const std::string &path) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    if (auto *v = volumeFor(s, path))
        return v->device;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return Error::posix(errno, path);
    return static_cast<uint64_t>(st.st_dev);
}

// Searches only volumes already registered and does not add the root's; deviceForVolumeUUID does
// that. An injected error wins over everything else, whatever the device.
Result<uint64_t> resolveDocumentID(uint32_t id, uint64_t device) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    if (auto it = s.injected.find(id); it != s.injected.end())
        return Error::posix(it->second);
    Volume *v = volumeByDevice(s, device);
    if (!v)
        return Error::posix(ENODEV);
    if (!v->mounted)
        return Error::posix(ENODEV);
    auto find = [&]() -> std::optional<uint64_t> {
        auto [first, end] = v->byDocumentID.equal_range(id);
        // at() can't miss, because refresh takes each object ID in byDocumentID from byInode.
        // Candidates whose path no longer holds the inode are passed over.
        for (auto it = first; it != end; ++it)
            if (stillThere(v->byInode.at(it->second), it->second))
                return it->second;
        return std::nullopt;
    };
    if (auto found = find())
        return *found;
    // The tree is walked once, only after the remembered entries have failed; a second miss is
    // final.
    refresh(*v);
    if (auto found = find())
        return *found;
    return Error::posix(ENOENT);
}

Result<std::string> pathForObject(uint64_t device, uint64_t objectID) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    Volume *v = volumeByDevice(s, device);
    if (!v || !v->mounted)
        return Error::posix(ENODEV);
    auto it = v->byInode.find(objectID);
    // Both an unknown inode and a stale path lead to one refresh, whose result is then taken
    // without another check.
    if (it == v->byInode.end() || !stillThere(it->second, objectID)) {
        refresh(*v);
        it = v->byInode.find(objectID);
    }
    if (it == v->byInode.end())
        return Error::posix(ENOENT);
    return it->second;
}

Result<DocumentKey> documentKey(std::string_view devicePath) {
    // Paths with a ".." or a link past the root's own take the walk, which alone decides where
    // they climb to.
    if (hasParentComponent(devicePath))
        return documentKeyByComponents(devicePath);
    std::string root = device::root();
    PLATFORM_TRY(device::prepareLayout());
    auto plain = openWithoutLinks(root, devicePath);
    if (!plain)
        return documentKeyByComponents(devicePath);
    auto [fd, host] = std::move(*plain);
    struct stat st {};
    int statted = fstat(fd, &st);
    // Saved before close, which may change errno.
    int err = errno;
    close(fd);
    if (statted != 0)
        return Error::posix(err, host);
    auto &s = state();
    std::lock_guard lock(s.lock);
    auto *v = volumeFor(s, host);
    if (!v)
        return Error::posix(ENOENT, host);
    return DocumentKey{static_cast<uint32_t>(st.st_ino & 0xffffffffu), v->uuid};
}

Result<uint64_t> deviceForVolumeUUID(const UUID &uuid) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    // Called for its side effect: it registers the root's volume if no known volume covers the
    // root, so the search below can find it.
    volumeFor(s, withoutTrailingSlash(device::root()));
    for (const auto &v : s.volumes)
        if (v.uuid == uuid)
            return v.device;
    return Error::posix(ENODEV);
}

void addTestVolume(const std::string &folder, const UUID &uuid, uint64_t device) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    Volume v;
    v.mountPoint = withoutTrailingSlash(folder);
    v.uuid = uuid;
    v.device = device;
    v.test = true;
    s.volumes.push_back(std::move(v));
}

// The volume stays listed, so resolving by its device now fails with ENODEV while its UUID still
// leads to the device.
void unmountTestVolume(uint64_t device) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    if (auto *v = volumeByDevice(s, device))
        v->mounted = false;
}

void clearTestVolumes() {
    auto &s = state();
    std::lock_guard lock(s.lock);
    // This drops the root's volume too; the next use registers it again from the current device
    // root.
    s.volumes.clear();
    s.injected.clear();
}

// An error of 0 takes the injection back.
void injectResolveErrno(uint32_t id, int err) {
    auto &s = state();
    std::lock_guard lock(s.lock);
    if (err == 0)
        s.injected.erase(id);
    else
        s.injected[id] = err;
}

} // namespace platform::volumes
