/*
 * Starts and stops real programs for the tests: the launcher is spawned directly, so its pid is
 * known, and tools run through the shell while a thread gathers their output. The launcher's
 * standard error goes to a log file, which start() rereads through log() until the launcher says
 * it is ready. pid_ is 0 before a start and after a failed one, and the destructor relies on that.
 */
#include "processes.h"

#include <testing/paired_devices.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

namespace storage_test {

namespace fs = std::filesystem;

std::string program(const std::string &name) { return testing_support::PairedDevices::program(name); }

Launcher::~Launcher() {
    if (pid_ <= 0)
        return;            // never 0 or -1: those would signal a whole process group
    ::kill(pid_, SIGTERM); // it ends its programs first
    ::waitpid(pid_, nullptr, 0);
}

void Launcher::install(const std::string &name) {
    fs::path dir = root_.hostPath("/etc/xpc/services");
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755); // the launcher refuses configurations others may change
    fs::copy_file(fs::path(STORAGE_LAUNCH_DIR) / (name + ".plist"), dir / (name + ".plist"),
                  fs::copy_options::overwrite_existing);
    ::chmod((dir / (name + ".plist")).c_str(), 0644);
}

bool Launcher::start(const std::vector<std::string> &environment, std::string *why) {
    // Outside the device's folders: "/var/log" is what the purge service clears.
    const std::string logFile = root_.path() + "/xpclaunch.log";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char *> envp;
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn.
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string command = program("xpclaunch");
    char *argv[] = {command.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC drops the log of an earlier start, whose "ready" would end the wait below too soon.
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int spawned = ::posix_spawn(&pid_, command.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified, and the destructor would signal it.
        pid_ = 0;
        if (why)
            *why = "cannot start " + command;
        return false;
    }
    // However long a loaded machine takes: the wait ends with the "ready" line or with the launcher.
    while (log().find("ready") == std::string::npos) {
        // WNOHANG gives 0 while the launcher runs. Once it is reaped here its pid may be reused,
        // so pid_ is cleared.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = 0;
            if (why)
                *why = log();
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

std::string Launcher::log() const {
    std::ifstream in(root_.path() + "/xpclaunch.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<pid_t> Launcher::programs() const {
    std::vector<pid_t> out;
    // Linux lists the direct children of the launcher's main thread here; if the file cannot be
    // opened, the result is empty.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    for (pid_t p; in >> p;)
        out.push_back(p);
    return out;
}

Child::Child(const std::string &command) : pipe_(::popen((command + " 2>&1").c_str(), "r")) {
    // Started in the body because mutex_ and output_ are declared after reader_ and must exist
    // before the thread uses them.
    reader_ = std::thread([this] {
        char buffer[512];
        while (pipe_ && std::fgets(buffer, sizeof buffer, pipe_)) {
            std::lock_guard lock(mutex_);
            output_ += buffer;
        }
    });
}

Child::~Child() { finish(); }

std::string Child::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

int Child::finish() {
    // The reader must be done before pclose() frees the stream it reads from. A second call, as
    // from the destructor, finds pipe_ null and returns the stored status.
    if (reader_.joinable())
        reader_.join();
    if (pipe_) {
        int status = ::pclose(pipe_);
        pipe_ = nullptr;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

} // namespace storage_test
