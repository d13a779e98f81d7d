// A child process follows its parent test's virtual time through the shared clock page: it reads
// the parent's date, and its own wait ends when (and only when) the parent advances past it.
#include <foundation/clock.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace std::chrono_literals;
using platform::Clock;

namespace {
constexpr const char *kChildMode = "SHARED_CLOCK_CHILD_FD";
}

// Runs only inside the child the next test starts: reports the date it sees, then how long its
// ten-second sleep took in the parent's time.
TEST(SharedClockChild, FollowsTheParent) {
    const char *fdText = std::getenv(kChildMode);
    if (!fdText)
        GTEST_SKIP() << "runs as the child of SharedClock.ChildFollowsParentTime";
    FILE *out = fdopen(std::atoi(fdText), "w");
    ASSERT_NE(out, nullptr);
    const auto start = Clock::monotonic();
    std::fprintf(out, "%.3f\n", Clock::now().secondsSinceReferenceDate);
    std::fflush(out);
    Clock::sleepUntil(start + 10s);
    std::fprintf(out, "%lld\n", static_cast<long long>((Clock::monotonic() - start).count()));
    std::fclose(out);
}

TEST(SharedClock, ChildFollowsParentTime) {
    char dir[] = "/tmp/shared-clock-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string page = std::string(dir) + "/clock";
    ::setenv("DEVICE_CLOCK", page.c_str(), 1);
    testing_support::VirtualClockScope scope(platform::Date{5000.0});

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::setenv(kChildMode, std::to_string(fds[1]).c_str(), 1);
    char self[4096];
    ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = '\0';
    std::string filter = "--gtest_filter=SharedClockChild.FollowsTheParent";
    char *argv[] = {self, filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, argv, environ), 0);
    ::unsetenv(kChildMode);
    ::close(fds[1]);
    FILE *in = fdopen(fds[0], "r");

    double childDate = 0;
    ASSERT_EQ(std::fscanf(in, "%lf", &childDate), 1);
    EXPECT_DOUBLE_EQ(childDate, 5000.0);
    Clock::advance(4s); // not yet: the child keeps sleeping
    Clock::advance(6s);
    long long sleptNs = 0;
    ASSERT_EQ(std::fscanf(in, "%lld", &sleptNs), 1);
    EXPECT_EQ(sleptNs, std::chrono::nanoseconds(10s).count());
    std::fclose(in);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ::unsetenv("DEVICE_CLOCK");
    ::unlink(page.c_str());
    ::rmdir(dir);
}
