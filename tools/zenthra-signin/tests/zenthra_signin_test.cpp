// zenthra-signin from the outside: a sign-in against its own stand-in, against a stand-in running
// for a device root, a wrong password, an unreachable service, oversized replies under an
// address-space limit, and arguments it refuses.
#include <testing/device_environment.h>
#include <testing/signon/standin.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs the program with these arguments (none holds a quote) and waits for it to end.
ProgramRun run(const std::vector<std::string> &args) {
    std::string command = ZENTHRA_SIGNIN_PROGRAM;
    for (const auto &a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    ProgramRun out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.output.append(buffer.data(), n);
    int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Sanitizer runtimes reserve terabytes of address space for their shadow memory, so a process of
// theirs cannot start under an address-space limit at all; there the limit is left off and the peak
// resident size alone shows the bound.
#if defined(PROJECT_SANITIZED)
constexpr bool kAddressSpaceLimitApplies = false;
#else
constexpr bool kAddressSpaceLimitApplies = true;
#endif
constexpr rlim_t kAddressSpaceLimit = rlim_t{512} << 20;

struct LimitedRun {
    ProgramRun run;
    long peakResidentKiB = 0;
};

// Runs the program in a child whose address space is capped at kAddressSpaceLimit (where the build
// allows it) and reports its exit, output and peak resident size.
LimitedRun runUnderAddressSpaceLimit(const std::vector<std::string> &args) {
    LimitedRun out;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return out;
    std::vector<char *> argv{const_cast<char *>(ZENTHRA_SIGNIN_PROGRAM)};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
        if (kAddressSpaceLimitApplies && setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
        execv(ZENTHRA_SIGNIN_PROGRAM, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.run.output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        out.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        out.peakResidentKiB = usage.ru_maxrss;
    }
    return out;
}

class ZenthraSigninTest : public ::testing::Test {
protected:
    // The program runs on the real clock, as from a shell.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    testing_support::TempDeviceRoot &root() { return env_.root(); }

    std::string passwordFile(const std::string &password) {
        std::string path = root().path() + "/password.txt";
        std::ofstream(path) << password << "\n";
        return path;
    }
    std::vector<std::string> args(const std::string &password, std::vector<std::string> where) {
        where.insert(where.end(),
                     {"--realm", "PRODUCTION", "--user", "demo", "--password-file", passwordFile(password)});
        return where;
    }
};

TEST_F(ZenthraSigninTest, SignsInWithItsOwnStandinAndVerifies) {
    ProgramRun r = run(args("demo-password", {"--with-standin"}));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("ZTMTKN", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\nverified: pid=1000001\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("demo-password"), std::string::npos);
}

TEST_F(ZenthraSigninTest, UsesARunningStandinThroughItsDeviceRoot) {
    auto standin = testing_signon::Standin::start();
    testing_signon::Account account{"alice", "PRODUCTION", "s3cret-ü", 77, true};
    standin->addAccount(account);
    ASSERT_TRUE(standin->installIntoDeviceRoot());
    std::vector<std::string> a{"--device-root", root().path(), "--realm",         "PRODUCTION",
                               "--user",        "alice",       "--password-file", passwordFile("s3cret-ü")};
    ProgramRun r = run(a);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("verified: pid=77"), std::string::npos) << r.output;
    EXPECT_EQ(standin->requestCount(testing_signon::Endpoint::Authenticate), 1u);
    EXPECT_EQ(standin->requestCount(testing_signon::Endpoint::Validate), 1u);
}

TEST_F(ZenthraSigninTest, WrongPasswordAndUnreachableServiceAreErrors) {
    ProgramRun wrong = run(args("not-it", {"--with-standin"}));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.output, "error -100102: Your Corvane ID or password was entered incorrectly.\n");

    auto standin = testing_signon::Standin::start();
    ASSERT_TRUE(standin->installIntoDeviceRoot());
    standin->stop();
    ProgramRun unreachable = run(args("demo-password", {"--device-root", root().path()}));
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.output,
              "error -100401: Oops, an error occurred. Thanks for your patience, please try again later.\n");
}

TEST_F(ZenthraSigninTest, OversizedRepliesEndInAnErrorWithinBoundedMemory) {
    auto standin = testing_signon::Standin::start();
    ASSERT_TRUE(standin->installIntoDeviceRoot());
    for (auto script :
         {testing_signon::Script::endlessBody(), testing_signon::Script::declaredLength(size_t{3} << 30)}) {
        standin->script(testing_signon::Endpoint::Authenticate, script);
        LimitedRun r = runUnderAddressSpaceLimit(args("demo-password", {"--device-root", root().path()}));
        EXPECT_EQ(r.run.status, 1) << r.run.output;
        EXPECT_EQ(r.run.output, "error -100360: Response from server is malformed\n");
        EXPECT_LT(r.peakResidentKiB, static_cast<long>(kAddressSpaceLimit >> 10));
    }
    EXPECT_EQ(standin->requestCount(testing_signon::Endpoint::Authenticate), 2u);
}

TEST_F(ZenthraSigninTest, RefusesAPasswordArgumentAndIncompleteCalls) {
    for (const auto &a : std::vector<std::vector<std::string>>{
             {"--with-standin", "--realm", "PRODUCTION", "--user", "demo", "--password", "demo-password"},
             {"--realm", "PRODUCTION", "--user", "demo", "--password-file", "/nonexistent"},
             {"--with-standin", "--device-root", "/tmp", "--realm", "R", "--user", "u", "--password-file",
              "f"},
         }) {
        ProgramRun r = run(a);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("usage: zenthra-signin"), std::string::npos);
    }
}

} // namespace
