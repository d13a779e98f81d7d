// The agent as a process of its own, started by the launcher for either of its names: the stand-in
// delivers the token and pushes, the browser's client reads, acknowledges and clears, the flags
// outlive a kill, and both ways of asking the agent to end make it exit 0.
#include "process_fixture.h"

#include <foundation/json.h>

#include <csignal>

using namespace hallowicktest;

// Runs the agent as a real process and watches it from outside, through the output of helper
// programs, the launcher's log, the defaults file and the exit status. The first test takes pushes
// through reading, acknowledging and clearing; the second kills the agent and compares the flags
// before and after; the last two end it by signal and by stopping the launcher. Each test first
// makes a connection, as that is what brings the agent up.
TEST_F(AgentProcessTest, TheStandinStartsTheAgentAndTheClientReadsAcknowledgesAndClears) {
    EXPECT_FALSE(device_.agentPid()) << "nothing runs before the first connection";
    ChildProgram watcher({AgentDevice::program("hallowick-client"), "watch"});
    // Waiting for this line makes sure the watcher is listening before the first push, or its
    // count could miss one.
    ASSERT_EQ(watcher.readLine(), "watching");

    // The pushes wait until the agent has enabled its topic and asked for one token, which
    // accounts for the first two lines of output.
    auto pushes = standin({"wait-topics", "wait-requests", "1", "push", topic(), "push", topic()});
    EXPECT_EQ(pushes.status, 0);
    EXPECT_EQ(pushes.lines,
              (std::vector<std::string>{"topics " + topic(), "request " + topic(), "ok", "ok"}));
    ASSERT_TRUE(device_.agentPid()) << "the push port started the agent";
    EXPECT_EQ(watcher.readLine(), "notification 1");
    EXPECT_EQ(watcher.readLine(), "notification 2");

    auto road = client({"get", "acknowledge", "get", "clear", "get"});
    EXPECT_EQ(road.status, 0);
    // Two pushes need just one acknowledgement, since the flags record that something is pending
    // and not how much.
    EXPECT_EQ(road.lines, (std::vector<std::string>{flags(true, false), "acknowledged", flags(false, true),
                                                    "cleared", flags(false, false)}));
    watcher.closeInput();
    EXPECT_EQ(watcher.readLine(), "notifications 2");
    EXPECT_EQ(watcher.wait(), 0);

    // One agent served both names, and the stand-in kept what it was told.
    const std::string log = device_.launcherLog();
    // The first and last occurrence being the same means that the launcher started the agent once.
    EXPECT_EQ(log.find("started com.corvane.Hallowick"), log.rfind("started com.corvane.Hallowick")) << log;
    std::string lines = env_.root().readFile("/var/db/push/com.corvane.Hallowick.Push.jsonl");
    auto first = json::read(lines.substr(0, lines.find('\n')));
    ASSERT_TRUE(first.ok()) << lines;
    EXPECT_EQ((*first)["topics"], Value::array({topic()}));
    EXPECT_EQ((*first)["environment"].textOr(), "production");
}

TEST_F(AgentProcessTest, FlagsSurviveAKillAndTheNextClientStartsTheAgentAgain) {
    ASSERT_EQ(standin({"wait-topics", "push", topic()}).status, 0);
    ASSERT_EQ(client({"acknowledge"}).status, 0);
    // A second push after the acknowledgement sets the pending flag again, so both flags are true
    // and a lost one would show up below.
    ASSERT_EQ(standin({"wait-topics", "push", topic()}).status, 0);
    ASSERT_EQ(client({"get"}).lines, std::vector<std::string>{flags(true, true)});

    auto killed = device_.agentPid();
    ASSERT_TRUE(killed);
    ::kill(*killed, SIGKILL);
    EXPECT_EQ(device_.waitForAgentEnd(*killed), "was killed by signal 9");
    EXPECT_FALSE(device_.agentPid());
    // No agent is running here, so these values come from the file and not from a process's
    // memory.
    EXPECT_EQ(flagsOnDisk(), (PushNotificationFlags{true, true}));

    EXPECT_EQ(client({"get"}).lines, std::vector<std::string>{flags(true, true)});
    auto again = device_.agentPid();
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *killed);
}

TEST_F(AgentProcessTest, TheTerminationSignalEndsTheAgentWithStatusZeroWithinAVirtualSecond) {
    // The read is there to get the agent running, so that there is a pid to signal.
    ASSERT_EQ(client({"get"}).status, 0);
    auto agent = device_.agentPid();
    ASSERT_TRUE(agent);
    ::kill(*agent, SIGTERM);
    // One virtual second is the longest turn of the agent's run loop, so the stop flag is seen by
    // then even if the turn was not cut short.
    Clock::advance(seconds(1));
    EXPECT_EQ(device_.waitForAgentEnd(*agent), "exited with status 0");
}

TEST_F(AgentProcessTest, TheLaunchersTerminationRequestEndsTheAgentWithStatusZero) {
    ASSERT_EQ(client({"get"}).status, 0);
    auto agent = device_.agentPid();
    ASSERT_TRUE(agent);
    device_.stopLauncher();
    // The pid is part of the text searched for, so the exit of another instance would not satisfy
    // the check.
    EXPECT_NE(device_.launcherLog().find("com.corvane.Hallowick (pid " + std::to_string(*agent) +
                                         ") exited with status 0"),
              std::string::npos)
        << device_.launcherLog();
}
