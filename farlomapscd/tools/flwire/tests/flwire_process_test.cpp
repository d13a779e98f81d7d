// The tool as a process: encode writes a payload, decode prints it, bad bytes fail.
#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string tool() {
    // Tests live in <build>/tests, programs in <build>/bin.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "flwire")
        .string();
}

struct ToolRun {
    int status;
    std::string out;
};

// The shell parses the arguments, so callers quote their JSON and can redirect. With "> FILE"
// among them, the trailing 2>&1 sends stderr to that file too and out stays empty.
ToolRun run(const std::string &arguments) {
    FILE *pipe = ::popen((tool() + " " + arguments + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    // Reads to end of file before pclose, so a tool with much to print is not left blocked on a
    // full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WEXITSTATUS(status), out};
}

struct FlwireProcessTest : ::testing::Test {
    testing_support::DeviceEnvironment env;
    // The process id keeps test programs running at the same time out of each other's folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("flwire-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(FlwireProcessTest, EncodesJsonAndDecodesWhatItWrote) {
    const std::string payload = (folder / "ping.bin").string();
    const ToolRun encoded =
        run("encode '{\"type\": 1000, \"argument\": [{\"tag\": 1000, \"boolValue\": true}]}' > " + payload);
    ASSERT_EQ(encoded.status, 0) << encoded.out;
    std::ifstream file(payload, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // 08 E8 07 is field 1 as a varint: 0x68 + 7 * 128 = 1000. 12 05 opens field 2 with five bytes:
    // the tag 1000 again, then 20 01, field 4 set to true.
    EXPECT_EQ(bytes, std::string("\x08\xE8\x07\x12\x05\x08\xE8\x07\x20\x01", 10));

    const ToolRun decoded = run("decode " + payload);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out.substr(0, 5), "PING\n");
    EXPECT_NE(decoded.out.find("PING_REQUIRE_MAPS_RUNNING"), std::string::npos) << decoded.out;
}

TEST_F(FlwireProcessTest, BadBytesAndBadJsonFail) {
    const std::string bad = (folder / "bad.bin").string();
    // Field 2 announces nine bytes and one follows. The temporary stream closes at the end of the
    // statement, so the bytes are on disk before the tool runs.
    std::ofstream(bad, std::ios::binary) << std::string("\x12\x09\x08", 3);
    const ToolRun decoded = run("decode " + bad);
    EXPECT_EQ(decoded.status, 1);
    EXPECT_NE(decoded.out.find("Invalid message data"), std::string::npos);

    EXPECT_EQ(run("encode '{\"type\": \"PING\"}'").status, 1);
    EXPECT_EQ(run("encode '{\"kind\": 1}'").status, 1);
    // An unknown command exits with 2, which sets it apart from bad input, which exits with 1.
    EXPECT_EQ(run("frobnicate x").status, 2);
}

} // namespace
