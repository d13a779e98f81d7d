// 3909 as users run it: diagnostics-session starts the server stand-in and bin/Diagnostics in a
// fresh device root on its clock page, with a simulated device of testing/audio and its assets
// served; the server keeps the record the phone sent.
#include <testing/diagserver/child_process.h>

#include <foundation/json.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

std::string fixture(const std::string &name) { return std::string(AUDIO_FIXTURES) + "/" + name; }

std::string record(const std::vector<std::string> &lines) {
    for (const auto &line : lines)
        if (line.rfind("results: ", 0) == 0)
            return line.substr(9);
    return {};
}

TEST(AudioSessionProcess, TheDeviceFilesVerdictsComeBackFromTheServer) {
    std::ifstream in(fixture("3909.json"));
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Row {
        const char *device;
        int64_t status;
        const char *inputs, *outputs;
    };
    for (const Row &row :
         {Row{"dead-speaker.plist", 1, "[0,0,0]", "[0,2]"}, Row{"phone.plist", 0, "[0,0,0]", "[0,0]"}}) {
        SCOPED_TRACE(row.device);
        testing_diagserver::ChildProcess session({DIAGNOSTICS_SESSION_PROGRAM, "--virtual-clock",
                                                  "--hardware", fixture(row.device), "--assets",
                                                  fixture("assets"), "--test", "3909", "--data", data});
        auto [lines, status] = session.finish();
        EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
        auto sent = platform::json::read(record(lines));
        ASSERT_TRUE(sent.ok()) << ::testing::PrintToString(lines);
        EXPECT_EQ((*sent)["s"].asInt64(), row.status);
        EXPECT_EQ(platform::json::write((*sent)["data"]["inputComponentStatus"]).value(), row.inputs);
        EXPECT_EQ(platform::json::write((*sent)["data"]["outputComponentStatus"]).value(), row.outputs);
        EXPECT_EQ((*sent)["data"]["dbValues"].size(), 12u);
        EXPECT_THAT(lines, Contains("Diagnostics exited 0"));
        EXPECT_THAT(lines, Contains(HasSubstr("server: asset sweep-3s.wav")));
    }
}

} // namespace
