// Resource-exception samples: paths merged into one tree with counts, kernel frames marked, the
// outermost user frames skipped, siblings printed by falling counts; bad records; the buffer's
// growth by half below 128 KiB; the section in a crash report of a resource exception.
#include "fixture.h"

#include <Faultscribe/crash_report.h>
#include <Faultscribe/micro_snapshot.h>

#include <kernel/micro_snapshot.h>
#include <kernel/testing.h>

#include <foundation/preferences.h>

#include <cerrno>

namespace faultscribe_tests {

namespace {

using kernel::micro::MicroSnapshotBuilder;
using kernel::micro::MicroThread;

constexpr uint64_t kK1 = 0xffffff8000001000, kK2 = 0xffffff8000002000;

// Builds the expected time text through the platform's own date description, so the comparison
// does not depend on how that description is formatted.
std::string date(uint64_t seconds) {
    return platform::Value(platform::Date::fromUnixSeconds(static_cast<double>(seconds))).description();
}

class MicroSnapshotTest : public ReportTest {
protected:
    MicroSnapshotTest() {
        app_.identifier = "App";
        app_.start = 0x1000;
        app_.size = 0x1000;
    }
    // Describes the records for pid 300 with a lookup that knows one image, so an address in
    // 0x1000 to 0x1fff prints as "App 0x1000 + offset". `skip` is one more than the number of
    // outermost user frames left out: 3 drops two of them, 2 drops one.
    std::string describe(const std::vector<uint8_t> &bytes, int skip = 3) {
        return Faultscribe::describeMicroSnapshot(bytes.data(), bytes.size(), 300, skip, true,
                                                  [this](uint64_t a) -> const Faultscribe::BinaryImage * {
                                                      return a >= 0x1000 && a < 0x2000 ? &app_ : nullptr;
                                                  });
    }
    // Frames are listed innermost first, while the printed tree starts from the outermost kept
    // frame. With skip 3, 0x1040 and 0x1030 fall away and the path reads 0x1020, 0x1010, kK2, kK1.
    static MicroThread deep() {
        MicroThread t;
        t.userFrames = {0x1010, 0x1020, 0x1030, 0x1040};
        t.kernelFrames = {kK1, kK2};
        return t;
    }
    // A task record whose image count runs past the filled bytes.
    static std::vector<uint8_t> manyImages() {
        auto bytes = MicroSnapshotBuilder().task(300, "App").bytes();
        // The task is the first record added, so the field's offset in the record also serves as
        // its offset in the buffer. In a little-endian count, 0x10 in the second byte means at
        // least 0x1000 = 4096 images.
        bytes[kernel::micro::kTaskImageCount + 1] = 0x10;
        return bytes;
    }
    Faultscribe::BinaryImage app_;
};

TEST_F(MicroSnapshotTest, SamplesOfOnePathShareTheirNodes) {
    MicroSnapshotBuilder b;
    // The later sample is put first on purpose: the text must still run from 100 to 105, so the
    // range comes from the smallest and largest times and not from record order.
    b.sample(105).task(300, "App").thread(deep()).sample(100).task(300, "App").thread(deep());
    // Another task's threads are no samples of ours.
    b.task(301, "Other").thread(deep());
    // Both samples follow the same four frames, so each node appears once with the count 2. Depth
    // adds two columns of indent per level, and the "*" of a kernel frame takes the column just
    // before its count.
    EXPECT_EQ(describe(b.bytes()), "Microfrostframes: 2 (from " + date(100) + " to " + date(105) +
                                       ")\n"
                                       "  2 App 0x1000 + 32 [0x1020]\n"
                                       "    2 App 0x1000 + 16 [0x1010]\n"
                                       "     *2 ??? [0xffffff8000002000]\n"
                                       "       *2 ??? [0xffffff8000001000]\n\n");
}

TEST_F(MicroSnapshotTest, ShortStacksKeepOnlyKernelFramesAndSiblingsGoByFallingCounts) {
    // Two user frames are exactly what skip 3 leaves out, so this thread's path starts at its
    // kernel frame and becomes a root of the tree, beside the parked threads' root.
    MicroThread shallow;
    shallow.userFrames = {0x1010, 0x1020};
    shallow.kernelFrames = {kK1};
    MicroThread parked;
    parked.userFrames = {0x1100, 0x1200, 0x1300};
    // A thread with a continuation and no kernel frames gets the continuation as its one kernel
    // frame: kK2 is printed with a "*" below 0x1100.
    parked.continuation = kK2;
    MicroSnapshotBuilder b;
    b.sample(1).task(300, "App").thread(shallow).thread(parked).thread(parked).thread(parked);
    // Seven more parked threads on top of the three above make 10, and the shallow one makes 11.
    // The total counts threads, since there is a single sample record here.
    for (int i = 0; i < 7; ++i)
        b.thread(parked);
    std::string text = describe(b.bytes());
    EXPECT_NE(text.find("Microfrostframes: 11 ("), std::string::npos) << text;
    // Eleven samples: counts two characters wide; the count of 10 comes before the count of 1.
    EXPECT_NE(text.find(")\n  10 App 0x1000 + 256 [0x1100]\n   *10 ??? [0xffffff8000002000]\n"
                        " *1  ??? [0xffffff8000001000]\n\n"),
              std::string::npos)
        << text;
    // With the skip preference at 0 (s = 2) the shallow thread's innermost user frame is kept.
    EXPECT_NE(describe(b.bytes(), 2).find(" 1  App 0x1000 + 16 [0x1010]\n"), std::string::npos);
}

TEST_F(MicroSnapshotTest, BadRecordsEndTheWalkWithTheirMessage) {
    MicroSnapshotBuilder good;
    good.sample(1).task(300, "App").thread(deep());
    // The record is a copy of a good one except for its id, so the zero id is what ends the walk.
    MicroThread noId = deep();
    noId.threadId = 0;
    struct Case {
        std::vector<uint8_t> bytes;
        std::string want; // the start of the text
    } cases[] = {
        {MicroSnapshotBuilder(good).thread(noId).bytes(), "Microfrostframe error: Bad thread ID.\n"},
        {std::vector<uint8_t>(good.bytes().begin(), good.bytes().end() - 1),
         "Microfrostframe error: data inconsistant.\n"},
        {MicroSnapshotBuilder(good).raw({0x78, 0x56, 0x34, 0x12}).bytes(),
         "Bad magic 0x12345678\nMicrofrostframes: 1 ("},
        {manyImages(), "Microfrostframe error: data inconsistant.\n"},
        {MicroSnapshotBuilder(good).raw({0x11, 0x40}).bytes(), "Microfrostframe error: data inconsistant.\n"},
    };
    for (const auto &c : cases) {
        std::string text = describe(c.bytes);
        EXPECT_EQ(text.substr(0, c.want.size()), c.want) << c.bytes.size();
        // An error message replaces the whole text: the sample that `good` had already delivered
        // is not listed. An unknown magic differs, as its message is followed by the tree gathered
        // so far, so for that case the start alone is compared.
        if (c.want.rfind("Microfrostframe error", 0) == 0) {
            EXPECT_EQ(text, c.want);
        }
    }
}

TEST_F(MicroSnapshotTest, TheBufferGrowsByHalfBelow128KiBAndFailuresLeaveTheSectionOut) {
    auto source = std::make_shared<kernel::testkit::ScriptedSource>(std::vector<std::vector<uint8_t>>{
        MicroSnapshotBuilder().sample(1).task(300, "App").thread(deep()).bytes()});
    kernel::testkit::useSource(source);
    // 1 MiB is more than the largest buffer offered, so the attempts run through the whole growth
    // sequence before the section is given up.
    source->needSpace(1 << 20);
    EXPECT_EQ(Faultscribe::microSnapshotSection(300, true, {}), "");
    std::vector<size_t> capacities;
    for (const auto &call : source->calls()) {
        capacities.push_back(call.capacity);
        EXPECT_EQ(call.flags, kernel::micro::kFlagMicroSnapshot);
    }
    // Half is added at each step and the result rounded up to a multiple of 4096: 36864 becomes
    // 55296 and then 57344, and 86016 becomes 129024 and then 131072. At 131072 the size is no
    // longer below 128 KiB, so no further attempt follows.
    EXPECT_EQ(capacities, (std::vector<size_t>{16384, 24576, 36864, 57344, 86016, 131072}));
    // 40000 bytes do not fit in 36864 but do fit in 57344, so the fourth attempt succeeds and the
    // section is written.
    source->needSpace(40000);
    EXPECT_EQ(Faultscribe::microSnapshotSection(300, true, {}).rfind("Microfrostframes: 1 (", 0), 0u);
    source->failWith(EIO);
    EXPECT_EQ(Faultscribe::microSnapshotSection(300, true, {}), "");
    // The scripted error is set back to 0 first, so that the empty section that follows comes from
    // the failed allocation. The limit equals the first buffer's size, so already that one cannot
    // be had.
    source->failWith(0);
    Faultscribe::testkit::failAllocationsFrom(16384);
    EXPECT_EQ(Faultscribe::microSnapshotSection(300, true, {}), "");
}

TEST_F(MicroSnapshotTest, AResourceExceptionsReportCarriesTheSamplesBeforeItsImages) {
    auto source = std::make_shared<kernel::testkit::ScriptedSource>(std::vector<std::vector<uint8_t>>{
        MicroSnapshotBuilder().sample(1).task(300, "App").thread(deep()).bytes()});
    kernel::testkit::useSource(source);
    // Set before the report is built, so the value is in place whenever the report reads it. A
    // preference of 0 corresponds to the skip of 2 used above.
    ASSERT_TRUE(platform::preferences::setValue("MicroFrostframeFramesToSkip", platform::Value(int64_t{0}),
                                                "com.corvane.Faultledger")
                    .ok());
    Faultscribe::CrashData data;
    data.pid = 300;
    data.exceptionType = 11;
    // The bit is shifted in an unsigned type, and 2^61 still fits int64_t, so the code stays
    // positive.
    data.exceptionCodes = {static_cast<int64_t>(uint64_t{1} << 61), 0};
    // The image covers the same range as the fixture's, 0x1000 to 0x1fff, so the frame 0x1030
    // resolves to App + 48.
    data.binaryImages = {
        {"", "/Applications/App.app/App", "arm64", "", Faultscribe::UUIDBytes{1}, 0x1000, 0x1000}};
    Faultscribe::CrashReport report(data);
    std::string text = report.description();
    auto samples = text.find("Microfrostframes: 1 (");
    ASSERT_NE(samples, std::string::npos) << text;
    EXPECT_LT(samples, text.find("Binary Images:\n"));
    // Skip 2: the outermost user frame is left out, the next one starts the path.
    EXPECT_NE(text.find(")\n  1 App 0x1000 + 48 [0x1030]\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Diagnostic Output"), std::string::npos);
}

} // namespace

} // namespace faultscribe_tests
