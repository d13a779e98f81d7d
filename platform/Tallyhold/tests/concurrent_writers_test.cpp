// Several processes writing the same stores at once, as the daemons do: nothing is lost.
#include "fixture.h"

#include <Tallyhold/power_log.h>

#include <spawn.h>
#include <sys/wait.h>

// Starts several writer programs that share one scalar key, one distribution key and the event
// log, waits for them, and checks totals that come out right only if no update overwrote another.
// The environment declared here is handed to each child unchanged.
extern char **environ;

namespace {

class ConcurrentWritersTest : public TallyholdTest {};

TEST_F(ConcurrentWritersTest, WritesOfSeveralProcessesAllLand) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 150;
    const std::string key = "com.corvane.stallmon.runloop.+Writer";
    const std::string rounds = std::to_string(kRounds);
    std::vector<pid_t> pids;
    for (int i = 0; i < kWriters; ++i) {
        const std::string client = std::to_string(40 + i);
        // The strings behind these pointers have to outlive the spawn call only, so the loop's own
        // client string is enough. The null ends the list.
        const char *argv[] = {TALLYHOLD_TEST_WRITER, key.c_str(), rounds.c_str(), client.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(
            ::posix_spawn(&pid, TALLYHOLD_TEST_WRITER, nullptr, nullptr, const_cast<char **>(argv), environ),
            0);
        pids.push_back(pid);
    }
    // Waiting starts only after the last spawn, so that the writers can overlap.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // The writers follow the test's virtual clock, so every write is on the test's day.
    EXPECT_EQ(scalars(key), (std::vector<std::string>{key + "@0=" + std::to_string(kWriters * kRounds)}));
    auto distribution = store().distributionRows(key, kFirstDay, kFirstDay);
    ASSERT_TRUE(distribution.ok());
    ASSERT_EQ(distribution->size(), 1u);
    EXPECT_EQ((*distribution)[0].count, kWriters * kRounds);
    // Each writer pushes 1 to 150, which sums to 150 * 151 / 2 = 11325; four of them make 45300.
    EXPECT_DOUBLE_EQ((*distribution)[0].sum, kWriters * kRounds * (kRounds + 1) / 2.0);
    EXPECT_DOUBLE_EQ((*distribution)[0].max, kRounds);
    auto counts = Tallyhold::testkit::rowCounts();
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(counts->events, kWriters * kRounds);
}

} // namespace
