// Child programs on pipes (see child_program.h).
#include <testing/push/child_program.h>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char **environ;

namespace testing_push {

// A failure is not reported here: pid_ is set only after a successful spawn, and without it wait()
// answers with -1.
ChildProgram::ChildProgram(std::vector<std::string> arguments) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of spawned programs; a stray copy of a write end
    // would hold back the reader's end of file.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 do not inherit close-on-exec, so they survive into the new
    // program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> argv;
    // The pointers refer to the strings in arguments, which live until the constructor returns.
    for (auto &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number, with 0 for success, and takes argv[0] as a path without
    // searching PATH.
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only its own ends. Had it kept the child's output end open, readLine would
    // never see the end.
    input_ = in[1];
    output_ = out[0];
    if (spawned == 0)
        pid_ = pid;
}

ChildProgram::~ChildProgram() {
    closeInput();
    // A child not yet waited for is killed and then reaped, so that no zombie is left.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
    if (output_ >= 0)
        ::close(output_);
}

bool ChildProgram::writeLine(const std::string &line) {
    std::string bytes = line + "\n";
    size_t written = 0;
    // A pipe may take only part of the bytes, so the loop goes on from where the last write
    // stopped.
    while (input_ >= 0 && written < bytes.size()) {
        ssize_t n = ::write(input_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return input_ >= 0;
}

// Output "a\nb" gives "a", then the unfinished "b", then no value. A read error counts as the end
// of output.
std::optional<std::string> ChildProgram::readLine() {
    for (;;) {
        if (size_t end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        char chunk[4096];
        ssize_t n = output_ >= 0 ? ::read(output_, chunk, sizeof chunk) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (buffered_.empty())
                return std::nullopt;
            // Empties the buffer as it returns it, so the next call reports the end.
            return std::exchange(buffered_, {});
        }
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

std::vector<std::string> ChildProgram::readAll() {
    std::vector<std::string> lines;
    while (auto line = readLine())
        lines.push_back(*line);
    return lines;
}

void ChildProgram::closeInput() {
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

int ChildProgram::wait() {
    // The status is kept because a child can be reaped only once; later calls return the stored
    // value.
    if (status_ || pid_ <= 0)
        return status_.value_or(-1);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention for signals: SIGKILL, number 9, gives 137.
    status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
    return *status_;
}

ProgramRun runProgram(std::vector<std::string> arguments) {
    ChildProgram child(std::move(arguments));
    // Input is closed first so that a program reading it reaches its end. Output is drained before
    // wait(), since a child blocked on a full pipe would never exit.
    child.closeInput();
    ProgramRun run;
    run.lines = child.readAll();
    run.status = child.wait();
    return run;
}

} // namespace testing_push
