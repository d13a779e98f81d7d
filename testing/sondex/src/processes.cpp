// Starting and ending the launcher and the Bluetooth stand-in; fixtures and the clock.
#include <SondexStandins/processes.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace sondex_standins {

namespace {

// Gives an empty string for a file that is missing or cannot be opened, so spawnReady can poll a
// log that is not there yet.
std::string readHost(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts `program` with its output into the device file `log`, and waits until that holds "ready".
pid_t spawnReady(const std::string &program, int outputFd, const std::string &devicePath, std::string *why) {
    auto log = platform::device::hostPath(devicePath);
    if (!log.ok())
        return 0;
    std::filesystem::create_directories(std::filesystem::path(*log).parent_path());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC drops the text of an earlier run; a "ready" left there would end the wait below too
    // soon. The stream named by `outputFd` goes into the log, and the others stay as inherited.
    posix_spawn_file_actions_addopen(&actions, outputFd, log->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string command = program;
    char *argv[] = {command.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number, with 0 for success. The child gets this process's
    // environment, including a DEVICE_CLOCK set by ownVirtualClock.
    int spawned = ::posix_spawn(&pid, command.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        if (why)
            *why = "cannot start " + program;
        return 0;
    }
    while (readHost(*log).find("ready") == std::string::npos) {
        // Notices a child that ended before it was ready, which would otherwise keep the loop
        // going for good. The call also reaps it, and what it had logged goes into `why`.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            if (why)
                *why = program + " ended: " + readHost(*log);
            return 0;
        }
        std::this_thread::yield();
    }
    return pid;
}

// The guard matters, since kill with 0 or a negative pid would signal whole process groups.
// Waiting reaps the child, and setting the pid to 0 makes a second stop do nothing.
void end(pid_t &pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

} // namespace

// The launcher is watched on descriptor 2, its standard error.
bool Processes::startLauncher(std::string *why) {
    launcher_ = spawnReady(buildDir_ + "/bin/xpclaunch", 2, "/var/log/xpclaunch.log", why);
    return launcher_ > 0;
}

bool Processes::startBluetoothHub(std::string *why) {
    bluetoothHub_ = spawnReady(buildDir_ + "/bin/BluetoothHub-standin", 1, "/var/log/BluetoothHub.log", why);
    return bluetoothHub_ > 0;
}

void Processes::stop() {
    end(launcher_);
    end(bluetoothHub_);
}

platform::Status copyFixtures(const std::string &folder) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator walk(folder, ec), done;
    if (ec)
        return platform::Error::posix(ec.value(), folder);
    for (; walk != done; walk.increment(ec)) {
        if (ec)
            return platform::Error::posix(ec.value(), folder);
        if (!walk->is_regular_file())
            continue;
        // The path relative to `folder` becomes absolute on the device: with folder "fx",
        // "fx/private/var/a.log" becomes "/private/var/a.log".
        std::string devicePath = "/" + std::filesystem::relative(walk->path(), folder).string();
        platform::Data bytes;
        std::string text = readHost(walk->path().string());
        bytes.assign(text.begin(), text.end());
        std::string parent = devicePath.substr(0, devicePath.rfind('/'));
        // A file directly in the fixture folder has an empty parent, as "/a" does, which stands
        // for the root.
        PLATFORM_TRY(platform::files::createFolder(parent.empty() ? "/" : parent, true));
        PLATFORM_TRY(platform::files::writeAtomically(devicePath, bytes));
    }
    return {};
}

// Call this before starting any process that should follow the clock: children get DEVICE_CLOCK
// only through the environment they are spawned with. Virtual time begins at the clock's present
// reading.
void ownVirtualClock() {
    ::setenv("DEVICE_CLOCK", (platform::device::root() + "/.device-clock").c_str(), 1);
    platform::Clock::useVirtual(platform::Clock::now());
}

} // namespace sondex_standins
