// Children of a test.
#include <sharing_standins/child_program.h>

#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sharing_standins {

// Runs a child program, gathers its standard output as lines with its exit status, and lets tests
// search those lines. runProgram forks, reads the pipe to its end and only then reaps the child;
// builtProgram supplies a path for argv[0], which execv needs because it does not search PATH.
bool ProgramRun::has(const std::string &line) const { return indexOf(line) >= 0; }

// Only whole lines match. A negative `from` counts as 0; passing the last result plus 1 finds the
// next duplicate.
int ProgramRun::indexOf(const std::string &line, int from) const {
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < lines.size(); ++i)
        if (lines[i] == line)
            return static_cast<int>(i);
    return -1;
}

std::string builtProgram(const std::string &name) {
    // Tests live in <build>/tests, programs in <build>/bin.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name)
        .string();
}

ProgramRun runProgram(const std::vector<std::string> &argv, const std::function<void()> &whileWaiting) {
    ProgramRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        int ready = ::poll(&p, 1, 20);
        if (ready == 0) {
            if (whileWaiting)
                whileWaiting();
            continue;
        }
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        // After "ab\ncd" the line "ab" is stored and "cd" waits for the next read.
        for (size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1))
            run.lines.push_back(pending.substr(0, at));
    }
    if (!pending.empty())
        run.lines.push_back(pending);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by SIGKILL gives 128 + 9 = 137; a failed exec gives 127.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace sharing_standins
