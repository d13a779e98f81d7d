// The stack-snapshot report: a golden report of a built snapshot; the snapshot call's growth and
// failures, a failed allocation or priority list, a hung time step, file-format times within one
// second, the reason's newlines and the shared caches' images with their slides.
#include "fixture.h"

#include <Faultscribe/frostframe_report.h>
#include <Faultscribe/global_images.h>
#include <Faultscribe/shared_cache_builder.h>

#include <Addrlore/testing.h>
#include <kernel/snapshot_builder.h>
#include <stallmond/describer.h>

#include <testing/gate.h>

#include <foundation/process.h>

namespace faultscribe_tests {

namespace {

using Faultscribe::FrostframeReport;

// Checks the text of the stack-snapshot report against scripted kernel answers. The setup builds
// one snapshot with a single task, installs it as the source and scripts a priority list that also
// names a second process. Tests then change the source, the list, the device files or the gates,
// build a report and compare its text. The expected snapshot part comes from the describer itself,
// so these tests pin where it stands in the report and not its wording. The source is kept as a
// member so that tests can make it fail and count its calls.
class FrostframeTest : public ReportTest {
protected:
    void SetUp() override {
        kernel::TaskRecord task;
        task.pid = 100;
        task.command = "App";
        // The golden test builds its shared cache with this same UUID, which ties the cache to the
        // task's slide of 0x100.
        task.sharedCacheUUID = cacheUUID_;
        task.sharedCacheSlide = 0x100;
        kernel::ThreadRecord thread;
        thread.threadId = 7;
        thread.userFrames = {0x1010, 0x1020};
        builder_.task(task).thread(thread);
        source_ = std::make_shared<kernel::testkit::ScriptedSource>(
            std::vector<std::vector<uint8_t>>{builder_.bytes()});
        kernel::testkit::useSource(source_);
        kernel::testkit::MemoryStatusScript memory;
        // describedSnapshot() repeats these two entries; change both together or the expected
        // description no longer matches the report.
        memory.entries = {{100, 10, 0x1, 0}, {200, 3, 0, 0}};
        kernel::testkit::scriptMemoryStatus(memory);
        // Pid 200 is in the priority list but has no task in the snapshot, so a name is registered
        // for it here. The name is not held by the fixture, hence its removal in TearDown().
        platform::process::setNameForPid(200, "Other");
    }
    void TearDown() override { platform::process::setNameForPid(200, std::nullopt); }

    // Runs the describer on the same bytes and priority entries the report receives, starting from
    // an empty slide map.
    std::string describedSnapshot() {
        std::string text;
        stallmond::SlideMap slides;
        std::vector<kernel::PriorityEntry> entries{{100, 10, 0x1, 0}, {200, 3, 0, 0}};
        stallmond::describeSnapshot(text, builder_.bytes().data(), builder_.size(), entries.size(),
                                    entries.data(), slides);
        return text;
    }

    Addrlore::UUIDBytes cacheUUID_{0x11, 0x22};
    kernel::SnapshotBuilder builder_;
    std::shared_ptr<kernel::testkit::ScriptedSource> source_;
};

TEST_F(FrostframeTest, GoldenReportOfABuiltSnapshot) {
    setProperty("InverseDeviceID", platform::Value(std::string("KEY")));
    kernel::testkit::setSystemInfo(kernel::SystemInfo{"Velo1,1", "Kernel X", false, false});
    systemVersion("Halvet OS", "9.1", "13A1");
    env_.root().writeFile(
        "/etc/thermal/state.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>level</key><integer>2</integer>"
        "<key>sensors</key><array><integer>30</integer><integer>41</integer></array></dict></plist>");
    const std::string caches = Faultscribe::kSharedCacheFolder;
    // libA has a UUID and is expected at its __TEXT address plus the slide, 0x1000 + 0x100 =
    // 0x1100. libB has none and is expected at its plain 0x2000.
    auto cache = Faultscribe::testkit::buildSharedCache(
        {{"/usr/lib/libA.dylib",
          std::array<uint8_t, 16>{0xab},
          {{"__TEXT", 0x1000, 0x100, 0}, {"__DATA", 0x5000, 0x10, 0}}},
         {"/usr/lib/libB.dylib", std::nullopt, {{"__TEXT", 0x2000, 0x100, 0}}}},
        cacheUUID_);
    env_.root().writeFile(caches + "dyld_shared_cache_arm64e", std::string(cache.begin(), cache.end()));
    // Three files the listing must cope with: the .map file gets no section at all, the empty one
    // gets a heading and an error line, and the 50-byte one gets a heading with nothing under it.
    env_.root().writeFile(caches + "dyld_shared_cache_arm64e.map", "ignored");
    env_.root().writeFile(caches + "dyld_shared_cache_empty", "");
    env_.root().writeFile(caches + "dyld_shared_cache_tiny", std::string(50, 'x'));
    int64_t codes[] = {0x1234beef, 1};
    FrostframeReport report("two\n\n\nlines", codes, 2);
    report.setIncidentID("INC");
    report.setIncludeSyslog(false);
    // Formatted before the report runs, so the comparison needs the virtual clock to stay within
    // the same second for both reports below.
    std::string date = Faultscribe::localTime(platform::Clock::now(), "%Y-%m-%d %H:%M:%S %z");
    std::string expected = "Incident Identifier: INC\n"
                           "Faultledger Key:     KEY\n"
                           "Hardware Model:      Velo1,1\n"
                           "OS Version:          Halvet OS 9.1 (13A1)\n"
                           "Kernel version:      Kernel X\n"
                           "Date:                " +
                           date +
                           "\n"
                           "Exception Code:      0x1234beef, 0x00000001\n"
                           "Reason:              two\nlines\n\n"
                           "Thermal Level:       2\nThermal Sensors:     30 41\n\n"
                           "Frontmost process PID:    100\n" +
                           describedSnapshot() +
                           "\nGlobal binary images arm64e:\n"
                           "0x00001100\t<ab000000000000000000000000000000>\n"
                           "0x00002000\t<           no uuid              >\n"
                           "\nGlobal binary images empty:\n"
                           "Error: empty file for dyld shared cache at " +
                           caches +
                           "dyld_shared_cache_empty\n"
                           "\nGlobal binary images tiny:\n"
                           "\n**End**\n";
    EXPECT_EQ(report.description(), expected);
    // One call means the snapshot fitted the first buffer; a growing buffer would add a call for
    // each retry.
    ASSERT_EQ(source_->calls().size(), 1u);
    EXPECT_EQ(source_->calls()[0].flags, Faultscribe::kFrostframeFlags);
    EXPECT_EQ(source_->calls()[0].pid, -1);
    EXPECT_EQ(source_->calls()[0].capacity, Faultscribe::kFirstSnapshotSize);
    // A second report acquires afresh.
    EXPECT_EQ(report.systemReport(true), expected);
    EXPECT_EQ(source_->calls().size(), 2u);
}

// Each case scripts how much space the snapshot needs, an errno or a refused allocation, then
// checks the lines right after the frontmost process and whether the snapshot is still described.
TEST_F(FrostframeTest, SnapshotFailuresAreLinesOfTheReport) {
    struct Case {
        const char *name;
        size_t spaceNeeded;
        int error;
        size_t failAllocationFrom;
        std::string lines;
        bool described;
    };
    const std::string again = "Frostframe trace buffer size too small, trying again with ";
    // Each retry line names the size about to be tried. A need of 600000 exceeds 524288 and fits
    // 1048576, giving two lines and a description. A need of 3000000 exceeds even 2097152, so the
    // report gives up. A need of 300000 would fit 524288, but allocations from that size on are
    // refused.
    const std::vector<Case> cases = {
        {"grows", 600000, 0, 0, again + "524288 bytes.\n" + again + "1048576 bytes.\n", true},
        {"gives up", 3000000, 0, 0,
         again + "524288 bytes.\n" + again + "1048576 bytes.\n" + again + "2097152 bytes.\n" +
             "Max frostframe trace buffer size (2097152 bytes) reached, giving up.\n",
         false},
        {"other errno", 0, EIO, 0, "Frostframe syscall failed with error 5: Input/output error\n", false},
        {"allocation", 300000, 0, 524288,
         again + "524288 bytes.\nCould not allocate 524288 bytes for frostframe trace buffer\n.", false},
    };
    for (const auto &c : cases) {
        source_->needSpace(c.spaceNeeded);
        source_->failWith(c.error);
        Faultscribe::testkit::failAllocationsFrom(c.failAllocationFrom);
        FrostframeReport report("r", nullptr, 0);
        report.setIncludeSyslog(false);
        std::string text = report.systemReport();
        size_t at = text.find("Frontmost process PID:    100\n");
        ASSERT_NE(at, std::string::npos) << c.name;
        // 30 is the length of the frontmost line including its newline, so the rest starts with
        // the first snapshot line.
        std::string rest = text.substr(at + 30);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(rest.rfind(c.lines, 0), 0u) << c.name << "\n" << rest;
        EXPECT_EQ(text.find("Exception Code:      \n") != std::string::npos, true) << c.name;
        EXPECT_EQ(text.find(describedSnapshot()) != std::string::npos, c.described) << c.name;
        // Zero lifts the limit. After the last case this keeps the refusal from outlasting the
        // loop.
        Faultscribe::testkit::failAllocationsFrom(0);
        source_->failWith(0);
    }
}

// With the list unavailable the report must still describe the snapshot, just as the describer
// does when given zero entries and a null pointer.
TEST_F(FrostframeTest, AFailedPriorityListGivesItsLineAndNoForegroundProcesses) {
    kernel::testkit::MemoryStatusScript memory;
    memory.error = EPERM;
    kernel::testkit::scriptMemoryStatus(memory);
    FrostframeReport report("r", nullptr, 0);
    report.setIncludeSyslog(false);
    std::string text = report.systemReport();
    EXPECT_NE(text.find("\n\n\nmemorystatus_control (or malloc) to get priority list failed\n\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Frontmost"), std::string::npos);
    std::string described;
    stallmond::SlideMap slides;
    stallmond::describeSnapshot(described, builder_.bytes().data(), builder_.size(), 0, nullptr, slides);
    EXPECT_NE(text.find(described), std::string::npos);
}

// Both steps wait at closed gates until their time limits pass on the virtual clock, and the
// report goes on with a fallback text for each. The file-format time depends on the held time step
// too, so it becomes "recently".
TEST_F(FrostframeTest, AHungTimeStepAndHungThermalStepLeaveTheirFallbacks) {
    testing_support::Gate time, thermal;
    Faultscribe::testkit::holdStep("time", time);
    Faultscribe::testkit::holdStep("thermal", thermal);
    FrostframeReport report("r", nullptr, 0);
    report.setIncludeSyslog(false);
    std::string text = report.systemReport();
    EXPECT_NE(text.find("Date:                <time unavailable>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nThermal data unavailable\n\n"), std::string::npos);
    EXPECT_EQ(report.acquireTimeFileFormat(), "recently");
    EXPECT_TRUE(Faultscribe::CorvaneErrorReport::timeoutLatched());
    // The gates are locals, so the held steps must end before this function returns.
    openAndDrain({&time, &thermal});
}

// The first report in a second gets the plain time; later ones in that second get the clock's
// milliseconds added. The suffix is not a counter: with the clock at .000, the second and third
// reports get equal texts.
TEST_F(FrostframeTest, FileFormatTimesWithinOneSecondGainMilliseconds) {
    FrostframeReport first("r", nullptr, 0), second("r", nullptr, 0), third("r", nullptr, 0);
    first.acquireFrostframe(false);
    second.acquireFrostframe(false);
    third.acquireFrostframe(false);
    std::string plain = Faultscribe::localTime(platform::Clock::now(), "%Y-%m-%d-%H%M%S");
    EXPECT_EQ(first.acquireTimeFileFormat(), plain);
    EXPECT_EQ(second.acquireTimeFileFormat(), plain + ".000");
    EXPECT_EQ(third.acquireTimeFileFormat(), plain + ".000");
}

// A run of newlines shrinks to one while a single newline stays. Codes print as their low 32 bits
// in eight digits, so -1 gives 0xffffffff and 0x100000002 gives 0x00000002.
TEST_F(FrostframeTest, ReasonNewlinesAndExceptionCodes) {
    FrostframeReport report("a\n\n\nb\nc", nullptr, 0);
    EXPECT_EQ(report.reason(), "a\nb\nc");
    EXPECT_EQ(report.exceptionCodesDescription(), "");
    int64_t codes[] = {-1, 0x100000002};
    FrostframeReport coded("r", codes, 2);
    EXPECT_EQ(coded.exceptionCodesDescription(), "0xffffffff, 0x00000002");
}

// Neither report switches the syslog off, so the property alone decides whether that section
// appears. The second report asks for no trace and still has the section, with "None found"
// because no log lines were written.
TEST_F(FrostframeTest, SyslogAndTraceOnlyOnInternalInstalls) {
    FrostframeReport consumer("r", nullptr, 0);
    std::string text = consumer.systemReport(true);
    EXPECT_EQ(text.find("Syslog:"), std::string::npos);
    EXPECT_EQ(text.find("ktrace:"), std::string::npos);
    internalInstall();
    // A new report is built after the property changes, so the test does not depend on when a
    // report reads it.
    FrostframeReport internal("r", nullptr, 0);
    text = internal.systemReport(false);
    EXPECT_NE(text.find("\n\nSyslog:\nNone found\n\n\n**End**\n"), std::string::npos) << text;
}

} // namespace

} // namespace faultscribe_tests
