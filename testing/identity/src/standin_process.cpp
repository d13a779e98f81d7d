// The stand-in as a child process.
#include <testing/identity/standin_process.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_identity {

// Starts a program with its standard output on a pipe and blocks until it prints a line or ends.
// The line decides readiness; an exec failure exits with 127, which closes the pipe and leaves the
// object not ready. The destructor terminates and reaps the child.
StandinProcess::StandinProcess(const std::string &program, const std::vector<std::string> &arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    // The argv pointers point into these strings, so args must not change after argv is filled.
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipeFds[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (pid_ < 0)
        return;
    // Its first line says it is ready (or it ended without one).
    char c;
    while (true) {
        ssize_t n = ::read(out_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line_ += c;
    }
    ready_ = line_.rfind("identity-standin ready", 0) == 0;
}

// The guard matters: kill with pid -1, fork's failure value, would signal every process it may.
StandinProcess::~StandinProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0)
        ::close(out_);
}

} // namespace testing_identity
