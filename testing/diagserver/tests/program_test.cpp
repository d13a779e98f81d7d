// The `diagserver-standin` program: prints its base URL, serves both bases, refuses a bad script,
// and ends on SIGTERM with its request count.
#include "client.h"

#include <testing/diagserver/child_process.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace diagserver_test {
namespace {

// The stand-in's program with its arguments.
testing_diagserver::ChildProcess standin(std::vector<std::string> args) {
    // The program's path goes first in the list, ahead of the options; args is taken by value, so
    // the caller's list stays as it was.
    args.insert(args.begin(), DIAGSERVER_STANDIN_PROGRAM);
    return testing_diagserver::ChildProcess(std::move(args));
}

// The port is not chosen here but read from the printed base URL, so line() must come before the
// request. The URL shows the base given by --base, while the request goes to the other one, which
// is served as well.
TEST(DiagserverStandinProgram, PrintsItsBaseServesAndEndsWithItsRequestCount) {
    const auto record =
        (std::filesystem::temp_directory_path() / ("diagserver-record-" + std::to_string(getpid()))).string();
    auto program = standin({"--base", "/r2-rqt/services/devices/v1", "--record", record});
    ASSERT_TRUE(program.started());
    const std::string base = program.line();
    // The matches point into base, which therefore has to be a named string that outlives them.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(base, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/r2-rqt/services/devices/v1/")))
        << base;
    const auto port = static_cast<uint16_t>(std::stoi(m[1]));
    auto answer = request(port, "POST", "/velomar/v1.01/results", jsonFields(), "{}");
    EXPECT_EQ(answer.status, 200);
    auto [lines, status] = program.finish(SIGTERM);
    EXPECT_EQ(status, 0);
    // The base URL was already taken by line(), so the count is the one line left.
    EXPECT_EQ(lines, (std::vector<std::string>{"requests 1"}));
    // Read after the program has ended, when the record is complete. It holds one JSON object per
    // line, with the headers as name and value pairs in the order sent.
    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto recorded = platform::json::read(line);
    ASSERT_TRUE(recorded.ok()) << line;
    EXPECT_EQ((*recorded)["path"], Value("/velomar/v1.01/results"));
    EXPECT_EQ((*recorded)["body"], Value("{}"));
    EXPECT_EQ((*recorded)["status"], Value(200));
    EXPECT_EQ((*recorded)["headers"].at(0), Value::array({"Host", "127.0.0.1"}));
    std::filesystem::remove(record);
}

TEST(DiagserverStandinProgram, RefusesBadArgumentsAndScripts) {
    const auto script =
        (std::filesystem::temp_directory_path() / ("diagserver-script-" + std::to_string(getpid()))).string();
    // The temporary stream closes at the end of this statement, so the script is complete before a
    // program reads it. It is valid JSON that names an unknown route.
    std::ofstream(script) << "{\"answers\": [{\"route\": \"nowhere\", \"empty\": true}]}";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--port", "seventy"}, std::vector<std::string>{"--script", script},
          std::vector<std::string>{"--script", script + ".absent"}}) {
        auto program = standin(args);
        // No signal is passed, because the program is expected to end by itself with 64 in all
        // three cases: a port that is no number, a refused script and a script file that does not
        // exist.
        EXPECT_EQ(program.finish().second, 64) << args[0] << " " << args[1];
    }
    std::filesystem::remove(script);
}

} // namespace
} // namespace diagserver_test
