// Starting and stopping a device root's launcher (see testing/launcher.h).
#include <testing/launcher.h>

#include <foundation/plist.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace testing_support {

namespace {

// This process's environment with DEVICE_ROOT replaced.
std::vector<std::string> environmentFor(const std::string &root) {
    std::vector<std::string> out;
    // rfind from position 0 can match only a prefix. Inherited entries are dropped so that the
    // child sees a single DEVICE_ROOT.
    for (char **entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind("DEVICE_ROOT=", 0) != 0)
            out.emplace_back(*entry);
    out.push_back("DEVICE_ROOT=" + root);
    return out;
}

std::string logPath(const std::string &root) { return root + "/private/var/log/xpclaunch.log"; }

} // namespace

// With PROJECT_BINARY_DIR set to /b, "xpclaunch" gives /b/bin/xpclaunch. When it is unset or
// empty, the folder above the running executable's own is used: /b/tests/t also gives
// /b/bin/xpclaunch.
std::string buildProgram(const std::string &name) {
    if (const char *bin = std::getenv("PROJECT_BINARY_DIR"); bin && *bin)
        return std::string(bin) + "/bin/" + name;
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "bin" / name).string();
}

// Returns once the launcher's log contains "ready", or 0 if it could not start or ended first,
// with the reason or its log in why, which may be null. A returned pid is the caller's to stop and
// reap.
pid_t startLauncher(const std::string &root, std::string *why) {
    // Opening the log in the child creates the file but not its folders.
    std::filesystem::create_directories(root + "/private/var/log");
    const std::string log = logPath(root);
    std::vector<std::string> env = environmentFor(root);
    // These pointers lead into env's strings, so env must not change or go away before the spawn.
    std::vector<char *> envp;
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string command = buildProgram("xpclaunch");
    char *argv[] = {command.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating drops the log of an earlier launcher under this root, whose "ready" would
    // otherwise end the wait at once.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, command.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        if (why)
            *why = "cannot start " + command;
        return 0;
    }
    // However long a loaded machine takes: the wait ends with the "ready" line or with the launcher.
    while (launcherLog(root).find("ready") == std::string::npos) {
        // A match also reaps the child, so the 0 returned below leaves no process for the caller
        // to stop.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            if (why)
                *why = launcherLog(root);
            return 0;
        }
        std::this_thread::yield();
    }
    return pid;
}

// A log that does not exist yet reads as empty, which lets startLauncher poll from the start.
std::string launcherLog(const std::string &root) {
    std::ifstream in(logPath(root));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void stopLauncher(pid_t &pid) {
    if (pid <= 0)
        return; // never 0 or -1: those would signal a whole process group
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Makes a second stop do nothing; the system may reuse the reaped pid for another process.
    pid = 0;
}

void Launcher::addService(const std::string &file, const platform::Value &config) const {
    std::filesystem::path dir = root_.hostPath("/etc/xpc/services");
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755); // the launcher refuses configurations others may change
    // When the value cannot be written as a property list, the service file is still made, but
    // empty.
    auto bytes = platform::plist::write(config, platform::plist::Format::XML);
    std::ofstream(dir / file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.ok() ? bytes->data() : nullptr),
               bytes.ok() ? static_cast<std::streamsize>(bytes->size()) : 0);
    ::chmod((dir / file).c_str(), 0644);
}

bool Launcher::start(std::string *why) {
    // A failed start stores 0, for which child() finds nothing.
    pid_ = startLauncher(root_.path(), why);
    return pid_ > 0;
}

// Runs a program under this root and blocks until it ends. The result is its exit code, or -1 when
// it could not be started or was ended by a signal; output may be null.
int Launcher::run(const std::string &name, const std::vector<std::string> &arguments,
                  std::string *output) const {
    std::vector<std::string> env = environmentFor(root_.path());
    std::vector<char *> envp;
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // args must be complete before argv is filled, since growing the vector could move the strings
    // that argv points to.
    std::vector<std::string> args{program(name)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // One file for each run: runs from several threads of a test do not share their output.
    static std::atomic<unsigned> runs{0};
    const std::string captured = root_.hostPath("/tmp/.run-output-" + std::to_string(++runs));
    std::filesystem::create_directories(std::filesystem::path(captured).parent_path());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, captured.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read only after waitpid, when the program has finished writing.
    if (output) {
        std::ifstream in(captured);
        *output = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(captured);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks through /proc for a process whose parent is the launcher, and returns 0 when there is
// none. If several match, the one listed last wins.
pid_t Launcher::child(const std::string &name) const {
    DIR *proc = ::opendir("/proc");
    pid_t found = 0;
    while (dirent *entry = proc ? ::readdir(proc) : nullptr) {
        // Entries without a process's stat file, such as meminfo, fail the reads below and are
        // skipped.
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        // The line starts with pid, name in brackets, state and parent pid. Linux keeps 15
        // characters of a process name, so "averylongservicename" is sought as
        // "(averylongservic)". The pid_ test keeps a launcher that did not start from matching
        // processes whose parent is 0.
        if (pid_ > 0 && stat >> pid >> comm >> state >> parent && parent == pid_ &&
            comm == "(" + name.substr(0, 15) + ")")
            found = static_cast<pid_t>(std::stoi(pid));
    }
    if (proc)
        ::closedir(proc);
    return found;
}

} // namespace testing_support
