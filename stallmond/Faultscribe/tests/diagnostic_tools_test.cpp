// The memory tools of a memory resource exception: vmmap first, then heap, each run as {path, pid}
// without a shell; a missing tool; a tool past the limit killed and reaped with its time-out text in
// its place while the other still runs; processor and wake-up exceptions run none.
#include <Faultscribe/crash_report.h>
#include <Faultscribe/diagnostic_tools.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace faultscribe_tests {

namespace {

class DiagnosticToolsTest : public ::testing::Test {
protected:
    void tool(const char *path, const std::string &body) {
        env_.root().writeFile(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(env_.root().hostPath(path), std::filesystem::perms::owner_all);
    }
    // A tool that never ends: it notes its pid and sleeps.
    void hangingTool(const char *path) {
        tool(path, "echo $$ > '" + env_.root().hostPath("/tmp/hung.pid") + "'\nexec sleep 1000\n");
    }
    // Runs `work` on a thread; once the hanging tool runs, moves the clock a second at a time until
    // that tool is gone, then lets the rest run on a still clock.
    template <typename Work> std::string pastTheLimit(Work work, int *hung) {
        std::string out;
        std::thread runner([&] { out = work(); });
        std::string pidFile = env_.root().hostPath("/tmp/hung.pid");
        while (*hung <= 0) {
            std::ifstream(pidFile) >> *hung;
            std::this_thread::yield();
        }
        while (::kill(*hung, 0) == 0)
            platform::Clock::advance(std::chrono::seconds(1));
        runner.join();
        return out;
    }
    static Faultscribe::CrashData resource(uint64_t type) {
        Faultscribe::CrashData data;
        data.pid = 4321;
        data.exceptionType = 11;
        data.exceptionCodes = {static_cast<int64_t>(type << 61), 0};
        return data;
    }
    // The clock moves only by hand: a tool that ends does so before any limit.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
};

TEST_F(DiagnosticToolsTest, AMemoryExceptionRunsVMMapThenHeap) {
    tool(Faultscribe::kVMMapPath, "echo \"vmmap of $1 ($#)\"\n");
    tool(Faultscribe::kHeapPath, "printf 'heap of %s' \"$1\"\n");
    Faultscribe::CrashReport memory(resource(3));
    std::string text = memory.description();
    EXPECT_EQ(text.substr(text.find("\nDiagnostic Output: vmmap\n")),
              "\nDiagnostic Output: vmmap\nvmmap of 4321 (1)\n\nDiagnostic Output: heap\nheap of 4321");
    for (uint64_t type : {1, 2}) {
        Faultscribe::CrashReport other(resource(type));
        EXPECT_EQ(other.description().find("Diagnostic Output"), std::string::npos) << type;
    }
}

TEST_F(DiagnosticToolsTest, AMissingToolCannotBeOpened) {
    EXPECT_EQ(Faultscribe::runDiagnosticTool(Faultscribe::kHeapPath, 1, std::chrono::seconds(20)),
              "Unable to open '/usr/bin/heap' (errno 2)");
}

TEST_F(DiagnosticToolsTest, AToolPastTheLimitIsKilledAndTheOtherStillRuns) {
    hangingTool(Faultscribe::kVMMapPath);
    tool(Faultscribe::kHeapPath, "echo heap ran\n");
    int hung = 0;
    std::string text = pastTheLimit([] { return Faultscribe::diagnosticToolsSection(4321); }, &hung);
    EXPECT_EQ(text, "\nDiagnostic Output: vmmap\nTimeout executing '/usr/bin/vmmap'\nDiagnostic Output: "
                    "heap\nheap ran\n");
    EXPECT_NE(::kill(hung, 0), 0) << "the timed-out tool is still there";
}

} // namespace

} // namespace faultscribe_tests
