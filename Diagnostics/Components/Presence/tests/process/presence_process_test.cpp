// The presence tests as processes: bin/Diagnostics under the phone root's launcher, started by the
// diagnostics server stand-in's StartNewTest, each on a simulated device. The session tool lays the
// root out and owns the clock page every process follows (moved 20 times real time while the test is
// in progress, at real time otherwise), so the dock attached 90 virtual seconds after the device was
// first read is met within the check's two minutes.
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
using ::testing::Contains;
using ::testing::HasSubstr;

// The phone with a dock listed 90 s after its description was first read, as a file of its own.
std::string phoneDockedAtNinetySeconds(const fs::path &folder) {
    auto description = testing_hardware::readDevice("phone");
    EXPECT_TRUE(description.ok());
    Value dock = Value::array({Value::dictionary({{"modelNumber", "DK-7"}})});
    description->set(
        "script",
        Value::array({Value::dictionary({{"at", 90}, {"set", Value::dictionary({{"accessories", dock}})}})}));
    auto bytes = platform::plist::write(*description, platform::plist::Format::XML);
    const std::string path = (folder / "phone-dock.plist").string();
    std::ofstream(path, std::ios::binary) << std::string(bytes->begin(), bytes->end());
    return path;
}

TEST(PresenceProcess, TheServerStartsEachTestOnASimulatedDevice) {
    std::string folder = (fs::temp_directory_path() / "presence-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const struct {
        std::string device;
        int test;
        const char *data;
        std::vector<const char *> record;
    } cases[] = {
        {"phone",
         2749,
         R"({"predicates":{"type":"MultiTouch"}})",
         {"\"k\":2749", "\"s\":0", "\"data\":{\"multitouchResetCount\":3}"}},
        {"bare", 2749, R"({"predicates":{"type":"MultiTouch"}})", {"\"k\":2749", "\"s\":-2021"}},
        {"phone", 2532, "{}", {"\"wifi\":{\"wifiDeviceCount\":1}"}},
        {phoneDockedAtNinetySeconds(folder),
         3907,
         R"({"predicates":{"type":"Dock"},"parameters":{"timeOut":120,"accessoryModelNumbers":["DK-7"]}})",
         {"\"k\":3907", "\"s\":0", "\"data\":{\"dockModel\":\"DK-7\"}"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device + " " + std::to_string(c.test));
        testing_diagserver::ChildProcess session({DIAGNOSTICS_SESSION_PROGRAM, "--time-scale", "20",
                                                  "--hardware", c.device, "--test", std::to_string(c.test),
                                                  "--data", c.data});
        auto [lines, status] = session.finish();
        EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
        EXPECT_THAT(lines, Contains("server: results test " + std::to_string(c.test)));
        std::string record;
        for (const auto &line : lines)
            if (line.rfind("results: ", 0) == 0)
                record = line;
        for (const char *part : c.record)
            EXPECT_THAT(record, HasSubstr(part));
        EXPECT_THAT(lines, Contains("Diagnostics exited 0"));
    }
    fs::remove_all(folder);
}

} // namespace
