// 3909 as users run it: diagnostics-session starts the server stand-in and bin/Diagnostics in a
// fresh device root on its clock page, with a simulated device of testing/audio and its assets
// served; the server keeps the record the phone sent. Closed while it plays, the test ends once,
// cancelled, and the device's volume is back where it was.
#include <testing/diagserver/child_process.h>

#include <foundation/json.h>
#include <foundation/plist.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string fixture(const std::string &name) { return std::string(AUDIO_FIXTURES) + "/" + name; }

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string after(const std::vector<std::string> &lines, const std::string &prefix) {
    for (const auto &line : lines)
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return {};
}

// The system log's lines (the application's levelled log goes there) that hold `text`, in order.
std::vector<std::string> logLines(const std::string &root, const std::string &text) {
    std::vector<std::string> found;
    std::istringstream in(readFile(root + "/private/var/log/system.log"));
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

std::string record(const std::vector<std::string> &lines) { return after(lines, "results: "); }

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

TEST(AudioSessionProcess, ClosedWhilePlayingItEndsOnceCancelledWithTheVolumeBack) {
    const std::string data = readFile(fixture("3909.json"));
    testing_diagserver::ChildProcess session({DIAGNOSTICS_SESSION_PROGRAM, "--keep", "--close-during-test",
                                              "--hardware", fixture("phone.plist"), "--assets",
                                              fixture("assets"), "--test", "3909", "--data", data});
    auto [lines, status] = session.finish();
    const std::string root = after(lines, "phone root ");
    ASSERT_FALSE(root.empty()) << ::testing::PrintToString(lines);
    struct Kept {
        std::string path;
        ~Kept() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } kept{root};
    EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines, Contains("server: clientstatus D-PHONE Idle -> StartNewTest"));
    EXPECT_THAT(lines, Contains(StartsWith("server: clientstatus D-PHONE Unenroll")));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("TestCompleted"))));
    EXPECT_THAT(lines, Not(Contains(StartsWith("results: "))));
    EXPECT_THAT(lines, Contains("Diagnostics exited 0"));

    // One end, the cancel's, before the session was left; no measurement after it.
    const auto ends = logLines(root, "Audio test ended with status");
    ASSERT_EQ(ends.size(), 1u) << ::testing::PrintToString(ends);
    EXPECT_THAT(ends[0], HasSubstr("status -1"));
    EXPECT_TRUE(logLines(root, "Audio test verdict").empty());
    const auto log = logLines(root, "");
    const auto at = [&](const std::string &text) {
        return std::find_if(log.begin(), log.end(),
                            [&](const std::string &line) { return line.find(text) != std::string::npos; }) -
               log.begin();
    };
    ASSERT_LT(at("[UNENROLL]"), static_cast<std::ptrdiff_t>(log.size()));
    EXPECT_LT(at("Audio test ended"), at("[UNENROLL]")) << "cancelled in the session, not by its exit";

    // The test had set its volume (the file exists once the volume is set) and put the device's back.
    const std::string volume = readFile(root + "/private/var/db/hardware/volume.plist");
    auto set = platform::plist::readValue(platform::Data(volume.begin(), volume.end()));
    ASSERT_TRUE(set.ok()) << "the test never set the volume";
    EXPECT_EQ((*set)["volume"].asDouble(), 0.25) << "the device file's volume";
}

} // namespace
