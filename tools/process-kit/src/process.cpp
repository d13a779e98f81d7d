// Spawning with posix_spawn: no fork of a process that may hold locks in other threads.
#include <ProcessKit/process.h>

#include <foundation/plist.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

namespace process_kit {

namespace {

// An entry without '=' makes find answer npos, and substr then keeps the whole entry as its name.
std::string nameOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// Picks the inherited entries that environmentFor leaves out: DEVICE_ROOT in every case,
// DEVICE_CLOCK on request, and each name the options set themselves, so that the child does not
// get an old and a new value under one name.
bool replaced(const std::string &entry, const SpawnOptions &options) {
    const std::string name = nameOf(entry);
    if (name == "DEVICE_ROOT" || (name == "DEVICE_CLOCK" && options.clock == ClockPage::Drop))
        return true;
    for (const auto &extra : options.environment)
        if (nameOf(extra) == name)
            return true;
    return false;
}

// The pointers lead into the strings of `items`, which must stay alive and unchanged while the
// result is used. The null at the end is how posix_spawn knows where argv and envp stop.
std::vector<char *> pointers(std::vector<std::string> &items) {
    std::vector<char *> out;
    for (auto &item : items)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

namespace {

// The link is read once, on the first call; later calls share the one string, which
// useProgramsFrom overwrites through the reference.
std::string &programFolder() {
    static std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    return folder;
}

} // namespace

std::string binFolder() { return programFolder(); }

void useProgramsFrom(const std::string &folder) { programFolder() = folder; }

std::string program(const std::string &name) { return binFolder() + "/" + name; }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readAll(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writePlist(const std::string &hostPath, const platform::Value &value, mode_t mode) {
    std::error_code ignored;
    // An error is dropped here because the open below then fails too, and out.good() reports it.
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ignored);
    auto bytes = platform::plist::write(value, platform::plist::Format::XML);
    if (!bytes.ok())
        return false;
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Closing flushes what is still buffered, so a late write error is seen by good() below. The
    // chmod then sets `mode` exactly, whatever the umask took off when the file was created.
    out.close();
    return out.good() && ::chmod(hostPath.c_str(), mode) == 0;
}

// With an empty `root` the child gets no DEVICE_ROOT from this process at all. Only inherited
// entries are filtered, so a DEVICE_CLOCK given in the options reaches the child even with
// ClockPage::Drop.
std::vector<std::string> environmentFor(const std::string &root, const SpawnOptions &options) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (!replaced(*e, options))
            env.emplace_back(*e);
    if (!root.empty())
        env.push_back("DEVICE_ROOT=" + root);
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    return env;
}

namespace {

// Starts the child with `actions` set up for its streams, and destroys them.
pid_t launch(const std::string &root, const std::vector<std::string> &command,
             posix_spawn_file_actions_t &actions, const SpawnOptions &options) {
    std::vector<std::string> env = environmentFor(root, options), args = command;
    std::vector<char *> envp = pointers(env), argv = pointers(args);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first word has to be a path. It returns an error
    // number and not -1, hence any nonzero value becomes pid 0.
    const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

} // namespace

pid_t spawn(const std::string &root, const std::vector<std::string> &command, const std::string &log,
            const SpawnOptions &options) {
    if (command.empty())
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                     O_WRONLY | O_CREAT | (options.appendLog ? O_APPEND : O_TRUNC), 0644);
    // Actions run in the order they were added: 1 is already the log when it is copied to 2, so
    // both streams share one file offset and do not overwrite each other.
    if (options.errorLog.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, options.errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    return launch(root, command, actions, options);
}

pid_t spawnWith(const std::string &root, const std::vector<std::string> &command, const Streams &streams,
                const SpawnOptions &options) {
    if (command.empty())
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int wanted[] = {streams.in, streams.out, streams.err};
    // A negative descriptor leaves the parent's stream in place. The copies go in the order 0, 1,
    // 2, so err = 1 follows the new standard output.
    for (int fd = 0; fd < 3; ++fd)
        if (wanted[fd] >= 0)
            posix_spawn_file_actions_adddup2(&actions, wanted[fd], fd);
    return launch(root, command, actions, options);
}

// Waits without a limit and reaps the child. The guard matters because kill takes 0 and negative
// numbers as process groups, 0 being the caller's own.
void stop(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

} // namespace process_kit
