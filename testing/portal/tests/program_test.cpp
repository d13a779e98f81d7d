// The `portal-standin` program prints its addresses, serves them, and ends on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

// Runs the portal-standin program as a child process and checks its printed lines, its HTTP
// answers and its exit code. Program starts the child with standard output on a pipe, line() reads
// from that pipe, and endWith() sends a signal and collects the exit code. Where a test needs the
// port it reads it from the printed lines, which also makes it wait until the program has started.
extern char **environ;

namespace {

// A positive pid means a child that has not been waited for yet. Whoever waits for it must set pid
// back to -1, or the destructor would signal an ID that may by then belong to another process.
struct Program {
    pid_t pid = -1;
    FILE *out = nullptr;

    explicit Program(std::vector<std::string> args) {
        int pipeFDs[2];
        if (pipe(pipeFDs) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFDs[0]);
        std::vector<char *> argv;
        // The program path goes in as the first argument before any pointer is taken, since
        // inserting moves the strings that argv points into.
        args.insert(args.begin(), PORTAL_STANDIN_PROGRAM);
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, PORTAL_STANDIN_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to close its copy of the write end. Otherwise the pipe would stay open
        // after the child exits, and line() would block forever instead of seeing the end of
        // output.
        close(pipeFDs[1]);
        out = fdopen(pipeFDs[0], "r");
    }
    ~Program() {
        if (pid > 0) {
            // SIGKILL cannot be caught or ignored, so the wait that follows is sure to end even
            // when a test stopped halfway.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out)
            fclose(out);
    }
    // Blocks until the program writes a line or closes its output.
    std::string line() {
        char buffer[512];
        // An empty result means end of output, a missing pipe or a blank line alike. A line longer
        // than 511 characters arrives in pieces.
        if (!out || !fgets(buffer, sizeof buffer, out))
            return {};
        std::string s(buffer);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    int endWith(int signal) {
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        // Death by the signal itself gives -1, so an exit code of 0 proves that the program
        // handled the signal and ended on its own.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(PortalStandinProgram, PrintsItsURLsOnePerLineServesThemAndStopsOnSIGTERM) {
    Program program({});
    ASSERT_GT(program.pid, 0);
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i)
        lines.push_back(program.line());
    // Group 1 is the name, group 2 the whole URL and group 3 the port.
    const std::regex shape("([A-Za-z]+) (http://127\\.0\\.0\\.1:([0-9]+)/.*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
    EXPECT_EQ(m[1].str(), "developmentHost");
    EXPECT_EQ(m[2].str(), "http://127.0.0.1:" + m[3].str() + "/feedback");
    const int portalPort = std::stoi(m[3].str());
    ASSERT_TRUE(std::regex_match(lines[1], m, shape)) << lines[1];
    EXPECT_EQ(m[1].str(), "StagingPortalURL");
    ASSERT_TRUE(std::regex_match(lines[2], m, shape)) << lines[2];
    EXPECT_EQ(m[1].str(), "TestSubmissionsURL");
    ASSERT_TRUE(std::regex_match(lines[3], m, shape)) << lines[3];
    EXPECT_EQ(m[1].str(), "submit");
    EXPECT_NE(lines[3].find("/CusSeedSub/submit?version=1"), std::string::npos);

    httplib::Client c("127.0.0.1", portalPort);
    auto r =
        c.Post("/feedback/sp/login/with_ds", {{"Cookie", "myztinfo-uat=ST-demo"}}, "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(program.endWith(SIGTERM), 0);
}

TEST(PortalStandinProgram, ServesTheFixtureFolderItIsGiven) {
    const auto dir = std::filesystem::temp_directory_path() / ("portal-program-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::copy(FIXTURES_DIR, dir, std::filesystem::copy_options::recursive);
    // Only this file is replaced in the copied folder. The changed device token makes the sign-on
    // below succeed only if the given folder is really the one being served.
    std::ofstream(dir / "participant.json", std::ios::trunc)
        << R"({"id": 77, "user_name": "other@example.invalid", "device_token": "dt-other"})";

    // Port 0 asks for any free port, so the actual one is taken from the first printed line.
    Program program({"--fixtures", dir.string(), "--portal-port", "0", "--submissions-port", "0"});
    ASSERT_GT(program.pid, 0);
    const std::string first = program.line();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(first, m, std::regex("developmentHost http://127\\.0\\.0\\.1:([0-9]+)/feedback")))
        << first;
    httplib::Client c("127.0.0.1", std::stoi(m[1].str()));
    auto r = c.Post("/feedback/sp/login/with_token", R"({"device_token":"dt-other"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(program.endWith(SIGINT), 0);
    std::filesystem::remove_all(dir);
}

TEST(PortalStandinProgram, RefusesBadFlagsAndMissingFixtures) {
    struct Case {
        std::vector<std::string> args;
        // 64 for a faulty command line, 66 for a fixture folder that does not exist.
        int exitCode;
    } cases[] = {
        {{"--portal-port"}, 64},
        {{"--portal-port", "http"}, 64},
        {{"--colour", "red"}, 64},
        {{"--fixtures", "/nonexistent/portal-fixtures"}, 66},
    };
    for (auto &k : cases) {
        Program program(k.args);
        ASSERT_GT(program.pid, 0);
        EXPECT_EQ(program.line(), ""); // nothing printed, output closed at exit
        int status = 0;
        waitpid(program.pid, &status, 0);
        // The child was waited for here and not through endWith(), which would have sent it a
        // signal, so pid has to be reset by hand.
        program.pid = -1;
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), k.exitCode) << k.args[0];
    }
}

} // namespace
