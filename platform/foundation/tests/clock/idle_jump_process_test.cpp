// Two processes following the test's clock page, one sleeping two minutes and then sending a
// message, the other waiting three minutes at most for it, then the first sleeping on to the fifth
// minute: the owner's jumps when every follower is idle take time straight to each deadline, and the
// reply wait ends with the reply, at the second minute, never at its time-out.
#include <foundation/clock.h>
#include <foundation/shared_clock.h>
#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace std::chrono_literals;
using platform::Clock;

namespace {

constexpr const char *kChildMode = "IDLE_JUMP_CHILD";
constexpr int kLinkFd = 3; // the child's end of the message socket
constexpr int kOutFd = 4;  // where the child reports

long long since(platform::MonotonicTime start) {
    return static_cast<long long>((Clock::monotonic() - start).count());
}

void waitForTheMessage(FILE *out, platform::MonotonicTime start) {
    std::mutex mutex;
    platform::ClockCondition came;
    bool arrived = false;
    std::thread reader([&] {
        char byte;
        const bool read = ::read(kLinkFd, &byte, 1) == 1;
        std::lock_guard lock(mutex);
        arrived = read;
        came.notifyAll();
    });
    std::unique_lock lock(mutex);
    const bool replied = came.waitUntil(lock, start + 180s, [&] { return arrived; });
    std::fprintf(out, "%s %lld\n", replied ? "reply" : "timed-out", since(start));
    lock.unlock();
    ::shutdown(kLinkFd, SHUT_RDWR);
    reader.join();
}

void sendThenSleepOn(FILE *out, platform::MonotonicTime start) {
    Clock::sleepUntil(start + 120s);
    const bool sent = ::write(kLinkFd, "m", 1) == 1;
    std::fprintf(out, "%s %lld\n", sent ? "sent" : "not-sent", since(start));
    std::fflush(out);
    Clock::sleepUntil(start + 300s);
    std::fprintf(out, "woke %lld\n", since(start));
}

pid_t spawnChild(const std::string &mode, int linkEnd, int outEnd) {
    // Above the numbers the child is given them under, so that no dup2 lands on the other's source.
    const int link = ::fcntl(linkEnd, F_DUPFD_CLOEXEC, 100), out = ::fcntl(outEnd, F_DUPFD_CLOEXEC, 100);
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        return 0;
    self[len] = '\0';
    std::string filter = "--gtest_filter=SharedClockIdleChild.Runs";
    char *argv[] = {self, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, link, kLinkFd);
    posix_spawn_file_actions_adddup2(&actions, out, kOutFd);
    ::setenv(kChildMode, mode.c_str(), 1);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    ::unsetenv(kChildMode);
    posix_spawn_file_actions_destroy(&actions);
    ::close(link);
    ::close(out);
    return failed ? 0 : pid;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

} // namespace

// Runs only inside the children the next test starts.
TEST(SharedClockIdleChild, Runs) {
    const char *mode = std::getenv(kChildMode);
    if (!mode)
        GTEST_SKIP() << "runs as a child of SharedClockIdle.JumpsReachEveryDeadlineAndNoReplyWaitEndsEarly";
    FILE *out = ::fdopen(kOutFd, "w");
    ASSERT_NE(out, nullptr);
    const auto start = Clock::monotonic();
    if (std::strcmp(mode, "waiter") == 0)
        waitForTheMessage(out, start);
    else
        sendThenSleepOn(out, start);
    std::fclose(out);
}

TEST(SharedClockIdle, JumpsReachEveryDeadlineAndNoReplyWaitEndsEarly) {
    testing_support::DeviceEnvironment env; // owns the clock page its root names
    const auto start = Clock::monotonic();
    int link[2], waiterOut[2], senderOut[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
    ASSERT_EQ(::pipe2(waiterOut, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(senderOut, O_CLOEXEC), 0);
    const pid_t waiter = spawnChild("waiter", link[0], waiterOut[1]);
    const pid_t sender = spawnChild("sender", link[1], senderOut[1]);
    for (int fd : {link[0], link[1], waiterOut[1], senderOut[1]})
        ::close(fd);
    ASSERT_GT(waiter, 0);
    ASSERT_GT(sender, 0);
    // Both in the page before time may move: a process still starting is not yet counted.
    ASSERT_TRUE(testing_support::eventually([] { return platform::SharedClock::followers() == 2; }));

    int jumps = 0, ended = 0;
    EXPECT_TRUE(testing_support::eventually([&] {
        jumps += platform::SharedClock::advanceWhenIdle();
        for (pid_t child : {waiter, sender})
            ended += ::waitpid(child, nullptr, WNOHANG) == child;
        return ended == 2;
    }));
    EXPECT_EQ(readAll(waiterOut[0]), "reply 120000000000\n");
    EXPECT_EQ(readAll(senderOut[0]), "sent 120000000000\nwoke 300000000000\n");
    // To the send, to the fifth minute; the reply wait's time-out was never a deadline to jump to.
    EXPECT_EQ(jumps, 2);
    EXPECT_EQ(Clock::monotonic() - start, 300s);
    EXPECT_TRUE(testing_support::eventually([] { return platform::SharedClock::followers() == 0; }));
    ::close(waiterOut[0]);
    ::close(senderOut[0]);
}
