// trevad-erase-child: the free-space erase on a real file system. In user and mount namespaces of
// its own it mounts a tmpfs of 1 GiB + 16 MiB at the root's "/private/var" and runs the erase
// activity there until it is done, then prints "free before B after A written W". Where the
// namespaces or the mount are refused it prints "refused: <why>" and ends with 77.
#include <TrevadShared/context.h>
#include <TrevadShared/erase.h>
#include <TrevadShared/logging.h>
#include <TrevadShared/status_store.h>

#include <xpc/activity.h>

#include <foundation/device_root.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

int refuse(const char *what) {
    std::printf("refused: %s: %s\n", what, std::strerror(errno));
    return 77;
}

bool writeFile(const char *path, const std::string &text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

uint64_t freeBytes(const std::string &path) {
    struct statvfs st {};
    return ::statvfs(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_bfree) * st.f_frsize : 0;
}

} // namespace

int main() {
    const char *root = std::getenv("DEVICE_ROOT");
    if (!root)
        return 2;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return refuse("unshare");
    (void)writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return refuse("uid_map");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return refuse("private mounts");
    const std::string volume = std::string(root) + "/private/var";
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1040m") != 0)
        return refuse("tmpfs");
    const uint64_t before = freeBytes(volume);

    trevad::initialize_logging("com.corvane.trevad");
    trevad::StatusStore status;
    status.load();
    status.update([](trevad::TrevadStatus &s) { trevad::setBit(s.word, 32); });
    trevad::TrevadContext context(status);
    context.unlockedSinceBoot = 1;
    context.onLockScreen = true;
    context.lockState = 1;
    platform::xpc::Activities::setOnBattery(false);
    platform::xpc::Activities::setScreenAsleep(true);
    uint64_t lowest = before;
    std::atomic<bool> watching{true};
    std::thread watch([&] {
        while (watching) {
            lowest = std::min(lowest, freeBytes(volume));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    trevad::registerEraseActivity(context);
    for (int i = 0; i < 60000 && !trevad::bit(status.word(), 34); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    watching = false;
    watch.join();
    const bool done = trevad::bit(status.word(), 34);
    std::printf("erase %s: free before %llu after %llu lowest %llu\n", done ? "done" : "not done",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(freeBytes(volume)),
                static_cast<unsigned long long>(lowest));
    std::fflush(stdout);
    ::_exit(done ? 0 : 1);
}
