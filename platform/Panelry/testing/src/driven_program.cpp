/*
 * Starts a command as a child process and holds the caller until the child reports that it
 * listens. The constructor passes the child a pipe's write end, named by number in its
 * environment, and reads one line back from it. wait() and stop() collect the exit status, and the
 * destructor stops a child still held. They share pid_: above zero means a child not yet reaped.
 */
#include <Panelry/driven_program.h>

#include <Panelry/remote_driver.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Panelry::testkit {

namespace {

// The result points into the strings of items, so items must outlive it unchanged.
std::vector<char *> pointers(std::vector<std::string> &items) {
    std::vector<char *> out;
    for (auto &item : items)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

DrivenProgram::DrivenProgram(const std::vector<std::string> &command, const Options &options) {
    int ready[2];
    if (command.empty() || ::pipe(ready) != 0)
        return;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    env.push_back(std::string(kDriverReadyFdEnvironment) + "=" + std::to_string(ready[1]));
    std::vector<std::string> args = command;
    std::vector<char *> envp = pointers(env), argv = pointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    if (!options.outputPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so the first command item has to be a path.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char line[8] = {};
    // Blocks until the program listens (or ends: then the read sees end of file).
    ready_ = pid_ > 0 && ::read(ready[0], line, sizeof line - 1) > 0 && std::string(line) == "ready\n";
    ::close(ready[0]);
}

DrivenProgram::~DrivenProgram() {
    if (pid_ > 0)
        (void)stop();
}

int DrivenProgram::wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_)
        return -1;
    // A reaped pid can be reused, so a later stop() must not signal it.
    pid_ = -1;
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int DrivenProgram::stop() {
    if (pid_ > 0)
        ::kill(pid_, SIGTERM);
    return wait();
}

} // namespace Panelry::testkit
