// The crash tool as a process on a device root against a real same-user process that crashed and
// stopped itself in its SIGSEGV handler: the report names the faulting function on the crashed
// thread, carries the process's annotation, and the process is left detached (still stopped).
#include <foundation/preferences.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the crash tool as a child process against a live crasher and checks the text and exit code
// it gives back. The fixture spawns the crasher with a prepared environment and waits until it has
// stopped itself. The test then passes its pid to the tool and searches the output. The process's
// /proc status shows afterwards whether the tool let go of it. The tests that attach skip
// themselves where ptrace is refused, and teardown kills whatever crasher was started.
extern char **environ;

namespace faultscribe_tests {

namespace {

// Gives the text after "key:" and its blanks, so the line "TracerPid:\t0" yields "0". A process
// that is gone, or a key that is not listed, yields an empty string.
std::string statusField(pid_t pid, const std::string &key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 1 + line.substr(key.size() + 1).find_first_not_of(" \t"));
    return {};
}

// Only a non-zero scope refuses, and only for a non-root user. Without the Yama file the read
// fails and the tests run.
bool ptraceRefused() {
    std::ifstream in("/proc/sys/kernel/yama/ptrace_scope");
    int scope = 0;
    return in >> scope && scope != 0 && ::geteuid() != 0;
}

class CrashProcessTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The guard matters because kill with pid 0 would signal the test's own process group.
        // SIGKILL also ends a stopped process, and the wait then reaps it.
        if (crasher_ > 0) {
            ::kill(crasher_, SIGKILL);
            int status = 0;
            ::waitpid(crasher_, &status, 0);
        }
    }

    // Starts the crasher and waits until its handler stopped it.
    void startCrasher() {
        std::string path =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "faultscribe_crasher").string();
        std::vector<std::string> env;
        // An inherited ASAN_OPTIONS is dropped so that the one added below is the only entry of
        // that name.
        for (char **e = environ; *e; ++e)
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
                env.emplace_back(*e);
        // The sanitizer's own SIGSEGV handling would stand in for the program's.
        env.emplace_back("ASAN_OPTIONS=handle_segv=0");
        std::vector<char *> envp;
        // These pointers lead into the strings of env, so env must not change or go away before
        // the spawn.
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char *argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(::posix_spawn(&crasher_, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // Without WUNTRACED this would block for good, because the crasher stops and does not
        // exit.
        ASSERT_EQ(::waitpid(crasher_, &status, WUNTRACED), crasher_);
        ASSERT_TRUE(WIFSTOPPED(status)) << status;
    }

    // The clock stands still: the tool's guarded steps end on their own, none may time out.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    pid_t crasher_ = 0;
};

TEST_F(CrashProcessTest, ReportsTheStoppedProcessWithItsFaultingFrameAndAnnotation) {
    if (ptraceRefused())
        GTEST_SKIP() << "ptrace is refused here";
    ASSERT_TRUE(platform::preferences::setValue("SymbolicateCrashes", platform::Value(true),
                                                "com.corvane.Faultledger")
                    .ok());
    startCrasher();
    testing_support::Launcher tool(env_.root());
    std::string out;
    ASSERT_EQ(tool.run("faultscribe", {"crash", std::to_string(crasher_), "11"}, &out), 0) << out;
    EXPECT_NE(out.find("\nProcess:             faultscribe_crasher [" + std::to_string(crasher_) + "]\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nException Type:  EXC_CRASH (SIGSEGV)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nTriggered by Thread:  0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nApplication Specific Information:\ncrasher: touching an unmapped address\n"),
              std::string::npos)
        << out;
    auto crashed = out.find("\nThread 0 Crashed:\n");
    ASSERT_NE(crashed, std::string::npos) << out;
    // The thread's section ends at the first blank line. Cutting there makes sure the function
    // name is found on the crashed thread and not elsewhere in the report.
    auto threadEnd = out.find("\n\n", crashed);
    EXPECT_NE(out.substr(crashed, threadEnd - crashed).find(" faultscribe_crash_here + "), std::string::npos)
        << out;
    EXPECT_NE(out.find("faultscribe_crasher x86_64  <"), std::string::npos) << out;
    // A TracerPid of 0 means no tracer is attached any more. State "T" is a plain stop; a
    // lower-case "t" would be a tracing stop.
    EXPECT_EQ(statusField(crasher_, "TracerPid"), "0");
    EXPECT_EQ(statusField(crasher_, "State").substr(0, 1), "T");
}

TEST_F(CrashProcessTest, FrostframeReportsTheUsersProcessesWithTheUnwoundOnesFrames) {
    if (ptraceRefused())
        GTEST_SKIP() << "ptrace is refused here";
    startCrasher();
    testing_support::Launcher tool(env_.root());
    std::string out;
    ASSERT_EQ(tool.run("faultscribe",
                       {"frostframe", "--no-syslog", "--unwind", std::to_string(crasher_), "hung"}, &out),
              0);
    // The name here is the kernel's thread name, which holds at most 15 characters, hence
    // "faultscribe_cra".
    auto process = out.find("\nProcess " + std::to_string(crasher_) + " faultscribe_cra threads:\nthread ");
    ASSERT_NE(process, std::string::npos);
    auto thread = out.substr(process, out.find("\n\n", process) - process);
    EXPECT_NE(thread.find("\tuser: 0x"), std::string::npos) << thread;
    EXPECT_EQ(statusField(crasher_, "TracerPid"), "0");
}

TEST_F(CrashProcessTest, RefusesBadArgumentsAndAnUnknownProcess) {
    testing_support::Launcher tool(env_.root());
    std::string out;
    EXPECT_EQ(tool.run("faultscribe", {"crash", "12x", "11"}, &out), 2);
    EXPECT_EQ(tool.run("faultscribe", {"crash", "1"}, &out), 2);
    // No such process: the report is still made, with placeholders only.
    ASSERT_EQ(tool.run("faultscribe", {"crash", "2147483000", "6"}, &out), 0);
    EXPECT_NE(out.find("\nProcess:             ??? [2147483000]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Backtrace not available"), std::string::npos) << out;
}

} // namespace

} // namespace faultscribe_tests
