// The shared clock page's idle table: slots claimed, given back and taken over from processes gone;
// the owner's reading of one probe's answers; and what this process answers, a message still in one
// of its sockets or an open hold counting as work.
#include "idle_follower.h"
#include "idle_table.h"

#include <foundation/clock.h>
#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::idle::Table;
using platform::idle::Verdict;

// Pids below 100 answer, the others are gone.
bool fakeAnswers(pid_t pid) { return pid > 0 && pid < 100; }

class IdleTableTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env;
    std::unique_ptr<Table> table = std::make_unique<Table>();

    int claim(pid_t pid) { return platform::idle::claim(*table, pid, fakeAnswers); }
    Verdict collect(uint32_t probe, int64_t now = 1000) {
        return platform::idle::collect(*table, probe, now, fakeAnswers);
    }
};

TEST_F(IdleTableTest, SlotsAreClaimedGivenBackAndTakenOverFromProcessesGone) {
    EXPECT_EQ(claim(1), 0);
    EXPECT_EQ(claim(2), 1);
    platform::idle::release(*table, 0, 1);
    EXPECT_EQ(claim(3), 0) << "a slot given back is free again";
    platform::idle::release(*table, 1, 99); // not the holder: nothing happens
    EXPECT_EQ(table->slots[1].pid.load(), 2);

    // A full table: free slots first, then those of processes gone, then none.
    for (int i = 2; i < platform::idle::kSlots; ++i)
        table->slots[i].pid = i == 7 ? 500 : 10;
    EXPECT_EQ(claim(4), 7) << "the slot of a process gone";
    EXPECT_EQ(claim(5), -1);
    EXPECT_EQ(table->overflow.load(), 1u);
    const uint32_t probe = platform::idle::startProbe(*table);
    for (int i = 0; i < platform::idle::kSlots; ++i)
        platform::idle::answer(*table, i, probe, {true, 0, 5000});
    EXPECT_EQ(collect(probe).state, Verdict::State::Busy) << "a process without a slot may be busy";
}

struct VerdictCase {
    const char *name;
    bool secondIdle;
    int64_t secondDeadline;
    bool secondAnswers;
    Verdict::State expected;
};

class IdleVerdictTest : public IdleTableTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(IdleVerdictTest, TheOwnerReadsOneProbesAnswers) {
    const VerdictCase &c = GetParam();
    claim(1);
    claim(2);
    table->slots[5].pid = 600; // gone without giving its slot back: freed, not waited for
    const uint32_t probe = platform::idle::startProbe(*table);
    platform::idle::answer(*table, 0, probe, {true, 3, 9000});
    if (c.secondAnswers)
        platform::idle::answer(*table, 1, probe, {c.secondIdle, 4, c.secondDeadline});
    else
        platform::idle::answer(*table, 1, probe - 1, {true, 4, 2000}); // an earlier probe's answer
    const Verdict verdict = collect(probe, 1000);
    EXPECT_EQ(verdict.state, c.expected);
    EXPECT_EQ(table->slots[5].pid.load(), 0);
    if (c.expected == Verdict::State::Idle) {
        EXPECT_EQ(verdict.earliest, std::min<int64_t>(9000, c.secondDeadline));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, IdleVerdictTest,
    ::testing::Values(VerdictCase{"AllIdle", true, 4000, true, Verdict::State::Idle},
                      VerdictCase{"NoDeadlineOnOne", true, platform::idle::kNoDeadline, true,
                                  Verdict::State::Idle},
                      VerdictCase{"OneBusy", false, 4000, true, Verdict::State::Busy},
                      // Idle, but with a deadline the page's time already reached: not fired yet.
                      VerdictCase{"OneDue", true, 1000, true, Verdict::State::Busy},
                      VerdictCase{"OneNotAnswered", true, 4000, false, Verdict::State::Unanswered}),
    [](const auto &c) { return std::string(c.param.name); });

TEST_F(IdleTableTest, AnotherClaimOrWorkDoneChangesWhatTheOwnerSees) {
    claim(1);
    uint32_t probe = platform::idle::startProbe(*table);
    platform::idle::answer(*table, 0, probe, {true, 7, 5000});
    const Verdict first = collect(probe);
    probe = platform::idle::startProbe(*table);
    platform::idle::answer(*table, 0, probe, {true, 8, 5000});
    const Verdict worked = collect(probe);
    EXPECT_EQ(worked.state, Verdict::State::Idle);
    EXPECT_NE(worked.epochs, first.epochs);
    claim(2);
    EXPECT_NE(collect(probe).members, first.members);
}

// What this process answers: idle while nothing of it can move; a byte in one of its sockets or an
// open hold is work.
TEST_F(IdleTableTest, AMessageStillInASocketOrAnOpenHoldIsWork) {
    EXPECT_TRUE(testing_support::eventually([] { return platform::idle::currentAnswer().idle; }));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::write(pair[0], "m", 1), 1);
    EXPECT_FALSE(platform::idle::currentAnswer().idle);
    char byte;
    ASSERT_EQ(::read(pair[1], &byte, 1), 1);
    EXPECT_TRUE(testing_support::eventually([] { return platform::idle::currentAnswer().idle; }));
    ::close(pair[0]);
    ::close(pair[1]);
    {
        platform::Clock::Hold hold;
        EXPECT_FALSE(platform::idle::currentAnswer().idle);
    }
    // A pending alarm is no work, only its deadline (once the clock's alarm thread it starts sleeps).
    const auto alarm =
        platform::Clock::scheduleAlarm(platform::Clock::deadlineAfter(std::chrono::seconds(30)), [] {});
    platform::idle::Answer answer;
    EXPECT_TRUE(testing_support::eventually([&] { return (answer = platform::idle::currentAnswer()).idle; }));
    EXPECT_EQ(answer.deadline, platform::Clock::nextDeadline()->count());
    platform::Clock::cancelAlarm(alarm);
}

} // namespace
