// The kernel stand-in: the stat line parsed after the last ")", the Linux source's tasks, load infos
// and frames of a live child, the scripted source's turns and refusals, the memory-status list.
#include "../src/proc_reader.h"

#include <kernel/memory_status.h>
#include <kernel/snapshot_format.h>
#include <kernel/stack_snapshot.h>
#include <kernel/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class KernelTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

// The command holds both parentheses and spaces, so the cut has to be at the last ')'; one at the
// first would leave the command as "a".
TEST_F(KernelTest, StatIsParsedAfterTheLastParenthesis) {
    auto stat =
        kernel::proc::parseStat("42 (a) (b) c) S 1 42 42 0 -1 4194560 17 0 3 0 250 125 0 0 20 5 1 0 100 "
                                "1000 77 18446744073709551615");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->command, "a) (b) c");
    EXPECT_EQ(stat->state, 'S');
    // 17 and 3 each have a 0 after them in the line, so reading one field too far shows up.
    EXPECT_EQ(stat->minorFaults, 17u);
    EXPECT_EQ(stat->majorFaults, 3u);
    EXPECT_EQ(stat->userTicks, 250u);
    EXPECT_EQ(stat->systemTicks, 125u);
    EXPECT_EQ(stat->nice, 5);
    EXPECT_EQ(stat->residentPages, 77u);
    // Without a closing parenthesis there is no place to start, so nothing is parsed.
    EXPECT_FALSE(kernel::proc::parseStat("42 (no close S 1"));
}

// Kept out of line so that it has a stack frame of its own, whose name the unwinding test looks
// for. The loop is needed because pause() returns after a handled signal.
__attribute__((noinline)) void waitHereForever() {
    for (;;)
        ::pause();
}

uint32_t read32(const std::vector<uint8_t> &bytes, size_t at) {
    uint32_t v;
    // memcpy, since a record field need not be aligned for a uint32_t.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST_F(KernelTest, LinuxSourceListsTheChildWithItsImagesAndUnwindsOnlyItsTargets) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never leave this branch, or it would run the rest of the tests a second time.
    if (child == 0) {
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        waitHereForever();
    }
    // The child is there once its stat says it sleeps.
    for (int i = 0; i < 100000; ++i) {
        auto stat = kernel::proc::readStat("/proc/" + std::to_string(child) + "/stat");
        if (stat && stat->state == 'S')
            break;
        std::this_thread::yield();
    }
    // Made directly and not through stackSnapshotSource(), so a hook source can't take its place.
    auto source = kernel::makeLinuxSource();
    std::vector<uint8_t> buffer(4 << 20);
    size_t size = 0;
    source->setFrameTargets({child});
    ASSERT_EQ(source->take(child, kernel::snapshot::kFlagLoadInfo, buffer.data(), buffer.size(), &size), 0);
    // Cut to what was written, so the offset checks below work on real data.
    buffer.resize(size);
    ASSERT_GE(size, kernel::snapshot::kTaskRecordSize + kernel::snapshot::kThreadRecordSize);
    EXPECT_EQ(read32(buffer, 0), kernel::snapshot::kTaskMagic);
    EXPECT_EQ(static_cast<pid_t>(read32(buffer, kernel::snapshot::task::kPid)), child);
    uint32_t images = read32(buffer, kernel::snapshot::task::kLoadInfoCount);
    EXPECT_GE(images, 2u); // the test program and the C library at least
    // The first thread record lies behind the task record, 24 bytes for each image and 4 for each
    // donating entry: 3 images and no donating entries put it 72 bytes past the task record.
    size_t thread = kernel::snapshot::kTaskRecordSize + images * 24 +
                    4 * read32(buffer, kernel::snapshot::task::kDonatingCount);
    ASSERT_LT(thread + kernel::snapshot::kThreadRecordSize, size);
    EXPECT_EQ(read32(buffer, thread), kernel::snapshot::kThreadMagic);
    uint32_t frames = read32(buffer, thread + kernel::snapshot::thread::kUserFrameCount);
    std::string refused = source->framesRefused();
    // A host may forbid tracing, which says nothing about the unwinding, so the test is skipped
    // and not failed.
    if (frames == 0) {
        GTEST_SKIP() << "the kernel refuses tracing here: " << refused;
    }
    // Frames take 16 bytes each, and the first 8 hold the address: frame 2 starts 32 bytes past
    // the thread record.
    std::vector<uint64_t> addresses(frames);
    for (uint32_t i = 0; i < frames; ++i)
        std::memcpy(&addresses[i], buffer.data() + thread + kernel::snapshot::kThreadRecordSize + 16 * i, 8);
    auto names = kernel::symbolNames(child, addresses);
    // Any frame may match, as pause() itself lies further in; the search by part of the name also
    // finds a mangled or qualified one.
    bool found = std::any_of(names.begin(), names.end(), [](const std::string &n) {
        return n.find("waitHereForever") != std::string::npos;
    });
    EXPECT_TRUE(found);
    // The child runs on after the walk (it was let go): it can still be stopped by a signal.
    EXPECT_EQ(::kill(child, SIGKILL), 0);
    ::waitpid(child, nullptr, 0);

    // Without targets no thread is stopped and no frames come; a small buffer answers ENOSPC.
    std::vector<uint8_t> small(64);
    EXPECT_EQ(source->take(::getpid(), 0, small.data(), small.size(), &size), ENOSPC);
}

TEST_F(KernelTest, ScriptedSourceAnswersInTurnAndRefusesSmallBuffers) {
    auto scripted = std::make_shared<kernel::testkit::ScriptedSource>(
        std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4, 5}});
    kernel::testkit::useSource(scripted);
    uint8_t buffer[16];
    size_t size = 0;
    scripted->setFrameTargets({7});
    ASSERT_EQ(kernel::stack_snapshot(-1, 6, buffer, sizeof buffer, &size), 0);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(kernel::stack_snapshot(-1, 6, buffer, sizeof buffer, &size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer[0], 4);
    ASSERT_EQ(kernel::stack_snapshot(-1, 6, buffer, sizeof buffer, &size), 0); // the last again
    // 1 << 20 is more than the 16 bytes offered, so the call is refused although the buffer due
    // has just 2.
    scripted->needSpace(1 << 20);
    EXPECT_EQ(kernel::stack_snapshot(-1, 6, buffer, sizeof buffer, &size), ENOSPC);
    // The error is looked at before the space, so EPERM comes while needSpace() is still in force.
    scripted->failWith(EPERM);
    EXPECT_EQ(kernel::stack_snapshot(-1, 6, buffer, sizeof buffer, &size), EPERM);
    auto calls = scripted->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].pid, -1);
    EXPECT_EQ(calls[0].flags, 6u);
    EXPECT_EQ(calls[0].targets, std::vector<pid_t>{7});
}

TEST_F(KernelTest, PriorityListHoldsThisProcessWithItsForegroundBit) {
    // A null buffer asks just for the size in bytes.
    int bytes = kernel::memorystatus_control(kernel::kMemoryStatusPriorityList, 0, 0, nullptr, 0);
    ASSERT_GT(bytes, 0);
    EXPECT_EQ(bytes % 24, 0);
    kernel::setForegroundPids({::getpid()});
    // Eight spare entries leave room for processes that start between the two calls.
    std::vector<kernel::PriorityEntry> entries(static_cast<size_t>(bytes) / 24 + 8);
    int got = kernel::memorystatus_control(kernel::kMemoryStatusPriorityList, 0, 0, entries.data(),
                                           entries.size() * 24);
    entries.resize(static_cast<size_t>(got) / 24);
    auto self =
        std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.pid == ::getpid(); });
    ASSERT_NE(self, entries.end());
    EXPECT_EQ(self->userData & kernel::kUserDataForeground, kernel::kUserDataForeground);
    // -1000 and 1000 are the ends of Linux's oom_score_adj range; the more a process is spared,
    // the higher its band.
    EXPECT_EQ(kernel::priorityBandForOomScore(-1000), 20);
    EXPECT_EQ(kernel::priorityBandForOomScore(0), 10);
    EXPECT_EQ(kernel::priorityBandForOomScore(1000), 0);
    // A short buffer takes whole entries only.
    EXPECT_EQ(kernel::memorystatus_control(kernel::kMemoryStatusPriorityList, 0, 0, entries.data(), 30), 24);
    EXPECT_GE(kernel::memorystatus_control(kernel::kMemoryStatusLevel, 0, 0, nullptr, 0), 0);
}

} // namespace

namespace {

TEST_F(KernelTest, TheFilesSourceAnswersItsBuffersInNameOrder) {
    // Must be written before filesSource(), which reads the configuration when called.
    env_.root().writeFile("/etc/kernel/snapshot-source.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>source</key><string>files</string></dict></plist>)");
    env_.root().writeFile("/etc/kernel/snapshots/1", "first");
    env_.root().writeFile("/etc/kernel/snapshots/2", "second!");
    // The process's source is chosen once; one made anew for this root reads its files.
    char buffer[16];
    size_t size = 0;
    auto files = kernel::testkit::filesSource();
    ASSERT_EQ(files->take(-1, 0, buffer, sizeof buffer, &size), 0);
    EXPECT_EQ(std::string(buffer, size), "first");
    ASSERT_EQ(files->take(-1, 0, buffer, sizeof buffer, &size), 0);
    EXPECT_EQ(std::string(buffer, size), "second!");
    ASSERT_EQ(files->take(-1, 0, buffer, sizeof buffer, &size), 0); // the last again
    EXPECT_EQ(std::string(buffer, size), "second!");
    // "second!" has 7 bytes, more than the 4 offered.
    EXPECT_EQ(files->take(-1, 0, buffer, 4, &size), ENOSPC);
}

} // namespace
