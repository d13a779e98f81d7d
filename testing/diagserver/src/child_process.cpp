/*
 * Runs a command with its standard output on a pipe, so that a caller can read lines from it and
 * then collect the rest with the exit code. The constructor spawns the process and opens the read
 * end, which line() and finish() share. finish() reaps the child and sets pid_ to -1, so the
 * destructor kills and reaps only a child that finish() has not.
 */
#include <testing/diagserver/child_process.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testing_diagserver {

ChildProcess::ChildProcess(std::vector<std::string> args) {
    int fds[2];
    if (args.empty() || pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its own write end, or reading would never reach end of file after the child
    // exits.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_)
        fclose(out_);
}

std::string ChildProcess::line() {
    char buffer[4096];
    if (!out_ || !fgets(buffer, sizeof buffer, out_))
        return {};
    std::string s(buffer);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

std::pair<std::vector<std::string>, int> ChildProcess::finish(int signal) {
    if (pid_ <= 0)
        return {{}, -1};
    if (signal)
        kill(pid_, signal);
    std::vector<std::string> lines;
    for (std::string l; !(l = line()).empty();)
        lines.push_back(l);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return {lines, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

} // namespace testing_diagserver
