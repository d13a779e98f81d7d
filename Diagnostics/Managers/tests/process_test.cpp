// diagserver-standin started as a process and diagctl run against it, both in the test's device
// root and on its virtual clock: the status exchange's 20 s run out when the test moves the clock,
// and the stand-in's record and violations come back when it ends.
#include "fixture.h"

#include <testing/diagserver/child_process.h>

#include <foundation/json.h>

#include <csignal>
#include <fstream>

namespace diagnostics_test {
namespace {

using testing_diagserver::ChildProcess;

class ProcessTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;

    // The stream is a temporary, so it is flushed and closed at the end of its statement. The file
    // is complete before its path is handed to a child process.
    std::string hostFile(const std::string &name, const std::string &text) {
        const std::string path = env_.root().hostPath("/" + name);
        std::ofstream(path) << text;
        return path;
    }
    // Puts the program path in front of the arguments, then waits for the process to end and
    // returns its output lines with its exit status. As it blocks, a test that has to move the
    // clock during the run must call it from another thread.
    static std::pair<std::vector<std::string>, int> diagctl(std::vector<std::string> args) {
        args.insert(args.begin(), DIAGCTL_PROGRAM);
        ChildProcess child(std::move(args));
        return child.finish();
    }
};

TEST_F(ProcessTest, DiagctlAgainstTheStandinOnTheSharedVirtualClock) {
    // The script knows one serial number, holds one command ready for D-1 and delays a
    // clientstatus answer by 25 s. The delay meets the first report only: the second one below
    // ends without the clock being moved.
    const std::string script = hostFile("script.json", R"({"devices": {"F2LPHONE0001": "D-1"},
                          "status": {"D-1": [{"command": "StartNewTest", "testId": 2749}]},
                          "answers": [{"route": "clientstatus", "fault": "delay", "seconds": 25}]})");
    const std::string record = env_.root().hostPath("/record.jsonl");
    ChildProcess standin({DIAGSERVER_STANDIN_PROGRAM, "--script", script, "--record", record, "--arrivals"});
    ASSERT_TRUE(standin.started());
    const std::string base = standin.line();
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
    setPreference(kVKRServerKey, Value(5));
    setPreference(kVKRCustomServerURLKey, Value(base));

    auto session = diagctl({"session", "F2LPHONE0001:phone", "FHWRIST00042"});
    EXPECT_EQ(session.second, 0);
    EXPECT_EQ(session.first, (std::vector<std::string>{"session session-1"}));
    EXPECT_EQ(standin.line(), "arrived session /velomar/v1.01/session");

    auto enroll = diagctl({"--session", "session-1", "enroll", "F2LPHONE0001:phone"});
    EXPECT_EQ(enroll.first, (std::vector<std::string>{"enroll: F2LPHONE0001=D-1"}));
    EXPECT_EQ(standin.line(), "arrived enroll /velomar/v1.01/enroll");

    // The first report's reply is 25 s late: diagctl gives up at 20 s of the shared clock.
    auto late = std::async(std::launch::async, [] {
        // This runs on its own thread because diagctl cannot finish until the clock moves, and the
        // clock is moved by the test's thread. A direct call here would wait forever.
        return diagctl({"--session", "session-1", "status", "D-1", "Idle"});
    });
    // Waiting for the arrival makes sure that the exchange is under way before the clock jumps. If
    // the clock moved first, the 20 s would start counting from the later time and the call would
    // not end.
    EXPECT_EQ(standin.line(), "arrived clientstatus /velomar/v1.01/clientstatus");
    platform::Clock::advance(platform::seconds(20));
    auto timedOut = late.get();
    // A timeout is not a failure to diagctl: it exits with 0 and prints "no command". The later
    // "None" is different, being a command that the server really sent.
    EXPECT_EQ(timedOut.second, 0);
    EXPECT_EQ(timedOut.first, (std::vector<std::string>{"status D-1 Idle: no command"}));
    // Together with the 20 s above this makes 25 s, so the delayed reply falls due and is out of
    // the way before the next report.
    platform::Clock::advance(platform::seconds(5));

    // The command of that lost reply is gone; the next report gets the default.
    auto next = diagctl({"--session", "session-1", "status", "D-1", "Idle"});
    EXPECT_EQ(next.first, (std::vector<std::string>{"status D-1 Idle: None"}));

    // Returns the lines not yet read along with the exit status, so the earlier arrivals are
    // missing from it. The count of 4 is made up of session, enroll and two status reports,
    // including the one that timed out.
    auto [lines, status] = standin.finish(SIGTERM);
    EXPECT_EQ(status, 0) << "no violations";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "requests 4");

    std::ifstream in(record);
    std::vector<Value> recorded;
    for (std::string line; std::getline(in, line);) {
        auto value = platform::json::read(line);
        ASSERT_TRUE(value.ok()) << line;
        recorded.push_back(*value);
    }
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0]["route"], Value("session"));
    EXPECT_EQ(recorded[0]["method"], Value("POST"));
    // The body is recorded as text and not as parsed JSON, so the test looks at its first
    // characters. A session request sends an array of objects.
    EXPECT_TRUE(recorded[0]["body"].asText() && recorded[0]["body"].asText()->starts_with("[{"));
    // Headers are recorded as pairs with the name at index 0. The second record is the enroll
    // call, which ran with --session and so must carry the session identifier.
    const auto *headers = recorded[1]["headers"].asArray();
    ASSERT_TRUE(headers);
    std::vector<std::string> names;
    for (const auto &header : *headers)
        names.push_back(header.at(0).textOr());
    EXPECT_THAT(names, ::testing::IsSupersetOf({"Accept", "X-VKR-LOG-LEVEL", "Accept-Language",
                                                "Content-Type", "Diagnostic-Session-ID"}));
}

TEST_F(ProcessTest, TheStandinEndsWithItsViolations) {
    ChildProcess standin({DIAGSERVER_STANDIN_PROGRAM});
    ASSERT_TRUE(standin.started());
    const std::string base = standin.line();
    setPreference(kVKRServerKey, Value(5));
    setPreference(kVKRCustomServerURLKey, Value(base + "nowhere/"));
    auto out = diagctl({"results", "D-1", "2749", "{}"});
    EXPECT_EQ(out.second, 1);
    auto [lines, status] = standin.finish(SIGTERM);
    EXPECT_EQ(status, 1);
    EXPECT_THAT(lines, ::testing::Contains("violation: POST /velomar/v1.01/nowhere/results: no such route"));
}

} // namespace
} // namespace diagnostics_test
