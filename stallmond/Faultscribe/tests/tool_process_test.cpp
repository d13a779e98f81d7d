// The tool as a process on a device root: a stack-snapshot report of the root's scripted snapshot.
#include <Faultscribe/ktrace_image.h>
#include <Faultscribe/testing.h>

#include <Tessivo/testing.h>
#include <kernel/snapshot_builder.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <cstring>

namespace faultscribe_tests {

namespace {

class ToolProcessTest : public ::testing::Test {
protected:
    // The clock stands still: the tool's guarded steps end on their own, none may time out.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
};

// Runs the tool against files in the device root: the plist picks the file source, "snapshots/0"
// supplies the snapshot bytes, and the device property supplies the key printed in the report
// header.
TEST_F(ToolProcessTest, FrostframePrintsAReportOfTheRootsSnapshot) {
    kernel::TaskRecord task;
    task.pid = 4242;
    task.command = "stalldemo";
    kernel::ThreadRecord thread;
    thread.threadId = 0x77;
    kernel::SnapshotBuilder builder;
    builder.task(task).thread(thread);
    env_.root().writeFile("/etc/kernel/snapshot-source.plist",
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>source</key>"
                          "<string>files</string></dict></plist>");
    env_.root().writeFile("/etc/kernel/snapshots/0",
                          std::string(builder.bytes().begin(), builder.bytes().end()));
    ASSERT_TRUE(Tessivo::testkit::set(Tessivo::testkit::File::DeviceProperties, "InverseDeviceID",
                                      platform::Value(std::string("KEY")))
                    .ok());
    testing_support::Launcher tool(env_.root());
    std::string out;
    // An unaccepted command line ends with status 2, unlike the status 1 of a file that cannot be
    // opened.
    EXPECT_EQ(tool.run("faultscribe", {"crash"}, &out), 2);
    // The reason holds an empty line, and the report must print it as "asked" and "twice" on
    // adjacent lines: the run of two newlines becomes one.
    ASSERT_EQ(tool.run("faultscribe", {"frostframe", "--no-syslog", "asked\n\ntwice"}, &out), 0);
    EXPECT_EQ(out.rfind("Incident Identifier: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nFaultledger Key:     KEY\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nReason:              asked\ntwice\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nProcess 4242 stalldemo threads:\nthread 0x77 "), std::string::npos) << out;
    EXPECT_EQ(out.find("Syslog:"), std::string::npos);
    // The closing text is 9 bytes long: a newline, the seven characters of "**End**" and a
    // newline. Comparing the tail shows that nothing is printed after it.
    EXPECT_EQ(out.substr(out.size() - 9), "\n**End**\n");
}

TEST_F(ToolProcessTest, KtraceListListsATraceImageWithItsCodes) {
    // A raw image of one thread and two events of one call.
    std::vector<uint8_t> image(Faultscribe::traceEventsOffset(1) + 2 * Faultscribe::kTraceEventSize);
    uint32_t words[] = {Faultscribe::kTraceImageVersion, 1};
    std::memcpy(image.data(), words, sizeof words);
    uint32_t thread = 0x42;
    // The thread table's one entry starts at byte 20 with the thread's id, and its name follows 8
    // bytes later, at 28.
    std::memcpy(image.data() + 20, &thread, 4);
    std::memcpy(image.data() + 28, "listed", 6);
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t *event = image.data() + Faultscribe::traceEventsOffset(1) + i * Faultscribe::kTraceEventSize;
        // Ticks last 125/3 ns, so 240 of them are 10000 ns, the 10.0 microseconds expected in the
        // listing.
        uint64_t stamp = 240 * i;
        // The low two bits of an event's id tell the start (1) from the end (2) of a call.
        // 0x01000005 and 0x01000006 therefore both belong to code 0x01000004, which is how the
        // codes file names it.
        uint32_t debugid = 0x01000005 + i;
        std::memcpy(event, &stamp, 8);
        std::memcpy(event + 24, &thread, 4);
        std::memcpy(event + 28, &debugid, 4);
    }
    env_.root().writeFile("/tmp/trace.raw", std::string(image.begin(), image.end()));
    env_.root().writeFile("/tmp/codes", "0x01000004 Call\n");
    testing_support::Launcher tool(env_.root());
    std::string out;
    ASSERT_EQ(tool.run("faultscribe", {"ktrace-list", "/tmp/trace.raw", "/tmp/codes"}, &out), 0) << out;
    // The second event closes the call begun at time 0, so its time, the step from the previous
    // event and the call's length in parentheses all come to 10.0.
    EXPECT_NE(out.find("\n1          10.0       10.0(10.0)       Call "), std::string::npos) << out;
    // The listing knows the trace's thread only by what the trace itself names: this image names none.
    EXPECT_EQ(out.find("listed"), std::string::npos);
    EXPECT_EQ(tool.run("faultscribe", {"ktrace-list", "/tmp/none", "/tmp/codes"}, &out), 1);
}

} // namespace

} // namespace faultscribe_tests
