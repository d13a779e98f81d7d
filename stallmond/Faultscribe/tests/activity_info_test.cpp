// Activity information: the breadcrumb trail newest first, the crashed thread's activity block,
// the global trace buffer, placeholder images for unknown code, message lines cut at 255, elapsed
// times clamped at 0; gathering over the scripted service on time, late, never and refused; the
// crash report's activity sections and version.
#include "fixture.h"

#include <Faultscribe/activity_info.h>

#include <Addrlore/symbolicator_testing.h>
#include <activity/testing.h>
#include <kernel/task_testing.h>

#include <foundation/clock.h>

namespace faultscribe_tests {

namespace {

using Faultscribe::OSActivityInfo;

// Supplies time stamps in the past and one known image. Of the three UUIDs only kKnown matches
// that image, so messages carrying the others need placeholders.
class ActivityInfoTest : public ReportTest {
protected:
    // Descriptions print the time elapsed since a stamp, so tests state ages in whole seconds and
    // let the clock supply the present.
    static uint64_t ago(int seconds) {
        return platform::Clock::absoluteTime() -
               platform::Clock::durationToAbsolute(platform::Duration(std::chrono::seconds(seconds)));
    }
    // The other 15 bytes are zero, which makes this equal to UUIDBytes{0xaa} in images().
    static constexpr uint8_t kKnown[16] = {0xaa};
    static constexpr uint8_t kUnknown[16] = {0xbb};
    static constexpr uint8_t kOther[16] = {0xcc};
    std::vector<Faultscribe::BinaryImage> images() const {
        Faultscribe::BinaryImage image;
        image.uuid = Faultscribe::UUIDBytes{0xaa};
        image.start = 0x100000;
        image.size = 0x1000;
        return {image};
    }
};

TEST_F(ActivityInfoTest, BreadcrumbsComeNewestFirstAndNameTheCrashedActivity) {
    OSActivityInfo info;
    // The line break in the name must come out as a space, or it would split the report line. The
    // null reason leaves the failure line out of the block expected below.
    info.setCrashedThreadActivity(ago(3), "Sync\nnow", 0x77, nullptr);
    // The three are added out of time order, so the expected 5, 20, 125 shows sorting and not the
    // order of insertion. The one with id 0x77 is the crashed thread's activity: it alone carries
    // the id, and its name returns as the Activity Breadcrumb.
    info.addBreadcrumb(ago(20), "Open", 0x10);
    info.addBreadcrumb(ago(5), "Tap\tsend", 0x77);
    info.addBreadcrumb(ago(125), "Launch", 0x1);
    EXPECT_EQ(info.breadcrumbDescription(), "5      Tap send (Activity ID: 0x0000000000000077)\n"
                                            "20     Open\n"
                                            "125    Launch\n");
    EXPECT_EQ(info.crashedThreadActivityDescription(images()), "Activity ID:             0x0000000000000077\n"
                                                               "Activity Name:           Sync now\n"
                                                               "Activity Breadcrumb:     Tap send\n"
                                                               "Activity Running Time:   3.000000 sec\n\n");
    // A stamp after the reference instant counts as no time at all.
    EXPECT_EQ(info.secondsElapsed(platform::Clock::absoluteTime() + 1000000000ull), 0u);
}

TEST_F(ActivityInfoTest, MessageLinesResolveImagesAndInventPlaceholders) {
    OSActivityInfo info;
    std::string longText(300, 'x');
    // The UUID matches the known image, so the offset is added to its start: 0x100000 + 0x20 =
    // 0x100020.
    info.addActivityTraceMessage(ago(1), kKnown, "/usr/lib/libknown.so", 0x20, "known");
    // No image has this UUID, so a placeholder starting at 0xffff000000000000 is made and the
    // offset 0x30 added. The name is the path's last component, "lib".
    info.addActivityTraceMessage(ago(2), kUnknown, "/opt/Thing (beta)/lib", 0x30, "first");
    // The same UUID reuses the first placeholder, giving 0xffff000000000040, and the 300
    // characters are cut to 255.
    info.addActivityTraceMessage(ago(3), kUnknown, "/opt/Thing (beta)/lib", 0x40, longText.c_str());
    // A second unknown UUID gets the next placeholder, 4 GiB further on: 0xffff000100000000 +
    // 0x50. The null path and null message print as blanks.
    info.addActivityTraceMessage(ago(4), kOther, nullptr, 0x50, nullptr);
    // Without a UUID there is nothing to place the offset in: the address prints as 0 despite the
    // 0x60, and no placeholder is made.
    info.addActivityTraceMessage(ago(5), nullptr, "/x/y", 0x60, "no image");
    ASSERT_TRUE(info.hasGlobalTraceBuffer());
    std::string text = info.globalTraceBufferDescription(images());
    EXPECT_EQ(text, "Global Trace Buffer (reverse chronological seconds):\n"
                    "1.000000     libknown.so               \t0x0000000000100020 known\n"
                    "2.000000     lib                       \t0xffff000000000030 first\n"
                    "3.000000     lib                       \t0xffff000000000040 " +
                        std::string(255, 'x') +
                        "\n"
                        "4.000000                               \t0xffff000100000050 \n"
                        "5.000000     y                         \t0x0000000000000000 no image\n\n");
    const auto &external = info.externalBinaryImages();
    // Four messages fall outside the known image but only two placeholders arise, since two
    // messages share a UUID and one has none.
    ASSERT_EQ(external.size(), 2u);
    EXPECT_EQ(external[0].identifier, "lib");
    EXPECT_EQ(external[0].architecture, "arm");
    // The size equals the distance between placeholder starts, so neighbours touch without
    // overlapping.
    EXPECT_EQ(external[0].size, uint64_t{1} << 32);
    EXPECT_EQ(external[1].start, 0xffff000100000000ull);
    EXPECT_EQ(external[1].uuid, Faultscribe::UUIDBytes{0xcc});

    OSActivityInfo brackets;
    // Round brackets in the file name are expected as square ones in the line.
    brackets.addActivityTraceMessage(ago(1), nullptr, "/a/lib(x).so", 0, "m");
    EXPECT_NE(brackets.globalTraceBufferDescription({}).find(" lib[x].so "), std::string::npos);
}

// Scripts a process and an activity service that agree with each other. Tests change task_ or
// service_ afterwards, and the next create call sees the change.
class ActivityGatheringTest : public ActivityInfoTest {
protected:
    ActivityGatheringTest() {
        task_->pid = 300;
        task_->task = 300;
        // The links run from thread 11 to its id 0x1011, from there through runningActivity to
        // activity 0x77, and from that to the activity's name and messages. Breaking one link
        // leaves the crashed thread without an activity.
        task_->threadIds[11] = 0x1011;
        kernel::testkit::useTaskInspector(task_);
        activity::ProcessDiagnostics process;
        process.pid = 300;
        process.breadcrumbs = {{ago(4), "Tap", 0x77}};
        process.runningActivity[0x1011] = 0x77;
        activity::Activity running;
        running.id = 0x77;
        running.startTime = ago(2);
        running.name = "Send";
        running.failureReason = "gave up";
        // The format and its argument are kept apart, and the gathered line must read "sent mail".
        running.messagesByThread[0x1011] = {{ago(1), std::nullopt, "/usr/lib/x", 4, "sent %@", {"mail"}}};
        process.activities = {running};
        process.globalMessages = {{ago(1), std::nullopt, "/usr/lib/x", 4, "global", {}}};
        service_->diagnostics.processes = {process};
        activity::testkit::useService(service_);
    }
    ~ActivityGatheringTest() override { openAndDrain({}); }

    std::shared_ptr<kernel::testkit::ScriptedTask> task_ = std::make_shared<kernel::testkit::ScriptedTask>();
    std::shared_ptr<activity::testkit::ScriptedService> service_ =
        std::make_shared<activity::testkit::ScriptedService>();
};

TEST_F(ActivityGatheringTest, AnAnswerOnTimeIsGatheredOneAfterTheWaitAddsNothing) {
    // The answer setting stays on the service between calls, so the cases run in order from on
    // time to refused.
    auto info = OSActivityInfo::create(300, 11, 300);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasBreadcrumbs());
    EXPECT_TRUE(info->hasCrashedThreadActivity());
    EXPECT_NE(info->crashedThreadActivityDescription({}).find(" sent mail\n"), std::string::npos);
    // One create call makes one request, for the pid given.
    EXPECT_EQ(service_->requests(), (std::vector<std::pair<pid_t, uint32_t>>{{300, 4}}));

    // A thread running no activity gets the global buffer.
    task_->threadIds[11] = 0x2022;
    info = OSActivityInfo::create(300, 11, 300);
    EXPECT_FALSE(info->hasCrashedThreadActivity());
    EXPECT_NE(info->globalTraceBufferDescription({}).find(" global\n"), std::string::npos);

    // With either answer create still returns an object, but an empty one.
    for (auto answer : {activity::testkit::Answer::Late, activity::testkit::Answer::Never}) {
        service_->answer = answer;
        info = OSActivityInfo::create(300, 11, 300);
        ASSERT_TRUE(info);
        // Delivers the kept answer once the wait is over and lets pending work run, so the checks
        // below show that it no longer reaches info.
        service_->completeKept();
        testing_support::DeviceEnvironment::runUntilIdle();
        EXPECT_FALSE(info->hasBreadcrumbs());
        EXPECT_FALSE(info->hasGlobalTraceBuffer());
    }
    service_->answer = activity::testkit::Answer::Refused;
    // A refusal gives no object at all, unlike an answer that is merely late.
    EXPECT_FALSE(OSActivityInfo::create(300, 11, 300));
}

// The version follows the activity information: 105 when the service answered, 104 when it
// refused.
TEST_F(ActivityGatheringTest, TheCrashReportCarriesTheActivitySectionsAndVersion105) {
    // One sampled thread with a single frame is enough for the report to have a Thread 0 to hang
    // the activity block on.
    Addrlore::testkit::useFakes({}, {{11, "", "", {0x10}}});
    Faultscribe::CrashRequest request;
    request.exceptionType = 10;
    // The signal, 11, sits from bit 24 up in the first code; the second is the pid.
    request.codes = {int64_t{11} << 24, 300};
    request.thread = 11;
    Faultscribe::CrashReport report(request);
    std::string text = report.description();
    EXPECT_NE(text.find("\nReport Version:      105\n"), std::string::npos) << text;
    auto trail = text.find(
        "Breadcrumb Trail: (reverse chronological seconds)\n4      Tap (Activity ID: 0x0000000000000077)\n");
    auto thread = text.find("Thread 0 Crashed:\n");
    auto block = text.find("Activity ID:             0x0000000000000077\nActivity Name:           Send\n"
                           "Activity Breadcrumb:     Tap\n");
    // The position of thread needs no check of its own: were it missing, npos is the largest value
    // and the second comparison below would fail.
    ASSERT_NE(trail, std::string::npos) << text;
    ASSERT_NE(block, std::string::npos) << text;
    EXPECT_LT(trail, thread);
    EXPECT_LT(thread, block);
    EXPECT_NE(text.find("Activity Failure Reason: gave up\n"), std::string::npos);

    service_->answer = activity::testkit::Answer::Refused;
    Faultscribe::CrashReport refused(request);
    EXPECT_NE(refused.description().find("\nReport Version:      104\n"), std::string::npos);
}

} // namespace

} // namespace faultscribe_tests
