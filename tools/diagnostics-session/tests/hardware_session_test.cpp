// One test on a simulated phone as the tool's users run it: the device description installed, the
// server starting the test, the record printed; device logs, assets and a driver script as given; a
// clock page moved faster than real time; flags that cannot make a run refused.
#include <testing/diagserver/child_process.h>
#include <testing/hardware_devices.h>

#include <foundation/plist.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::Value;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class HardwareSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = (fs::temp_directory_path() / "hardware-session-XXXXXX").string();
        ASSERT_NE(::mkdtemp(path.data()), nullptr);
        folder_ = path;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string write(const std::string &name, const std::string &text) {
        fs::path path = folder_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // The phone with `change` made to its description, as a file of its own.
    std::string phoneWith(const char *section, Value value) {
        auto description = testing_hardware::readDevice("phone");
        EXPECT_TRUE(description.ok());
        description->set(section, std::move(value));
        auto bytes = platform::plist::write(*description, platform::plist::Format::XML);
        return write("phone-changed.plist", std::string(bytes->begin(), bytes->end()));
    }
    std::pair<std::vector<std::string>, int> run(std::vector<std::string> args) {
        args.insert(args.begin(), DIAGNOSTICS_SESSION_PROGRAM);
        testing_diagserver::ChildProcess session(std::move(args));
        return session.finish();
    }
    // The line of the one record the server received.
    static std::string record(const std::vector<std::string> &lines) {
        for (const auto &line : lines)
            if (line.rfind("results: ", 0) == 0)
                return line;
        return {};
    }

    fs::path folder_;
};

TEST_F(HardwareSessionTest, MultitouchOnThePhoneAndOnTheBareDevice) {
    const struct {
        const char *device;
        std::vector<const char *> expected;
    } cases[] = {
        {"phone", {"\"k\":2749", "\"s\":0", "\"data\":{\"multitouchResetCount\":3}"}},
        {"bare", {"\"k\":2749", "\"s\":-2021", "\"data\":{}"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        auto [lines, status] = run({"--virtual-clock", "--hardware", testing_hardware::deviceFile(c.device),
                                    "--test", "2749", "--data", R"({"predicates":{"type":"MultiTouch"}})"});
        EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
        for (const char *part : c.expected)
            EXPECT_THAT(record(lines), HasSubstr(part));
        EXPECT_THAT(lines, Contains("server: clientstatus D-PHONE SendResultsCompleted -> Exit"));
        EXPECT_THAT(lines, Contains("Diagnostics exited 0"));
        EXPECT_THAT(lines, Not(Contains(StartsWith("wrist"))));
        EXPECT_EQ(lines.back(), "diagnostics-session: done");
    }
}

// The dock comes 90 s after the device was first read; at 50 times real time the check's two
// minutes pass in a few real seconds.
TEST_F(HardwareSessionTest, ADockListedAfterNinetyVirtualSeconds) {
    const std::string device = phoneWith(
        "script", Value::array({Value::dictionary(
                      {{"at", 90},
                       {"set", Value::dictionary({{"accessories", Value::array({Value::dictionary(
                                                                      {{"modelNumber", "DK-7"}})})}})}})}));
    auto [lines, status] = run(
        {"--time-scale", "50", "--hardware", device, "--test", "3907", "--data",
         R"({"predicates":{"type":"Dock"},"parameters":{"timeOut":120,"accessoryModelNumbers":["DK-7"]}})"});
    EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
    EXPECT_THAT(record(lines), AllOf(HasSubstr("\"k\":3907"), HasSubstr("\"s\":0"),
                                     HasSubstr("\"data\":{\"dockModel\":\"DK-7\"}")));
}

// Logs where the log tests read them, assets the server serves, and a driver script played; the
// virtual clock starts on 1 January 2026, so the crash line is two days old.
TEST_F(HardwareSessionTest, LogsAssetsAndADriverScript) {
    write("logs/general.log", "Header A\n2025-12-30 10:00,109,crash\n");
    write("logs/powerlogs/old.PLSQL", "plsql");
    write("assets/pictures/grid.png", "not really a picture");
    const std::string script = write("script.jsonl", "{\"op\": \"dump\"}\n\n");
    auto [lines, status] =
        run({"--virtual-clock", "--hardware", "phone", "--test", "3734", "--logs",
             (folder_ / "logs").string(), "--assets", (folder_ / "assets").string(), "--drive", script});
    EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
    EXPECT_THAT(record(lines), HasSubstr("\"lines\":[\"Header A\",\"2025-12-30 10:00,109,crash\"]"));
    EXPECT_THAT(lines, Contains("server: asset pictures/grid.png"));
    EXPECT_THAT(lines, Contains("driver: > {\"op\": \"dump\"}"));
    EXPECT_THAT(lines, Contains(StartsWith("driver: < {\"ok\":true")));
}

TEST_F(HardwareSessionTest, AFailingDriverRequestFailsTheRun) {
    const std::string script = write("script.jsonl", "{\"op\": \"tap\", \"title\": \"No Such Button\"}\n");
    auto [lines, status] =
        run({"--virtual-clock", "--hardware", "phone", "--test", "2532", "--drive", script});
    EXPECT_EQ(status, 1);
    EXPECT_THAT(lines, Contains(StartsWith("driver: < {\"error\"")));
    EXPECT_EQ(lines.back(), "diagnostics-session: FAILED");
}

TEST_F(HardwareSessionTest, FlagsThatCannotMakeARunAreRefused) {
    write("badlogs/kernel.log", "x");
    const std::vector<std::vector<std::string>> cases = {
        {"--hardware", "phone"},
        {"--test", "2749"},
        {"--data", "{}"},
        {"--hardware", "no-such-device.plist", "--test", "2749"},
        {"--hardware", "phone", "--test", "twelve"},
        {"--hardware", "phone", "--test", "2749", "--data", "[1]"},
        {"--hardware", "phone", "--test", "2749", "--logs", (folder_ / "badlogs").string()},
        {"--hardware", "phone", "--test", "2749", "--assets", (folder_ / "none").string()},
        {"--time-scale", "0"},
        {"--drive"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(run(args).second, 64);
    }
}

} // namespace
