// The trace capture over the scripted facility: the image's layout with a full thread map, parts of
// events, a map that cannot be read, a failed read, an uninitialised buffer (background tracing on
// carry devices only), the restored tracing state, and the report's "ktrace:" section.
#include "fixture.h"

#include <Faultscribe/frostframe_report.h>
#include <Faultscribe/ktrace_image.h>
#include <Faultscribe/ktrace_util.h>

#include <kernel/snapshot_builder.h>
#include <kernel/trace_testing.h>

#include <cstring>

namespace faultscribe_tests {

namespace {

// Checks a whole trace capture against a scripted kernel facility, from its reads to the Base64
// text. The setup scripts a thread map large enough to fill several pages and a few events handed
// out in parts. Tests then inject failures or change flags, capture, and decode the text to look
// at fixed offsets in the image. The facility also records whether tracing and background tracing
// are on afterwards. The last test reaches the same capture through the report.
class KtraceUtilTest : public ReportTest {
protected:
    void SetUp() override {
        trace_->info.capacity = 10;
        trace_->info.flags = kernel::kTraceBufferInitialised;
        for (uint32_t i = 0; i < 1000; ++i) {
            kernel::testkit::TraceThread t;
            t.thread = 0x100 + i;
            std::snprintf(t.command, sizeof t.command, "cmd%u", i);
            trace_->threads.push_back(t);
        }
        for (uint32_t i = 0; i < 3; ++i) {
            kernel::testkit::TraceEvent e;
            e.timestamp = 1000 * (i + 1);
            e.thread = 0x100;
            e.debugID = 0x01400000 + i;
            trace_->events.push_back(e);
        }
        // Two events per read against three in the trace, so a single read cannot deliver them
        // all.
        trace_->eventsPerRead = 2;
        kernel::testkit::useTrace(trace_);
    }
    // Sizes the buffer for the whole text and then cuts it to what was decoded, so image sizes can
    // be compared exactly.
    std::vector<uint8_t> decoded(const std::string &text) {
        std::vector<uint8_t> out(Faultscribe::decodeRoom(text.size()));
        auto r = Faultscribe::decodeTraceBase64(text, out.data(), out.size());
        EXPECT_EQ(r.outcome, Faultscribe::DecodeOutcome::Ok);
        out.resize(r.length);
        return out;
    }
    // Copies the bytes instead of casting the pointer, which avoids alignment trouble. The caller
    // must make sure four bytes exist at the offset.
    static uint32_t at32(const std::vector<uint8_t> &b, size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }

    std::shared_ptr<kernel::testkit::ScriptedTrace> trace_ =
        std::make_shared<kernel::testkit::ScriptedTrace>();
};

TEST_F(KtraceUtilTest, ACaptureIsTheImageOfMapAndEvents) {
    Faultscribe::KTraceUtil util;
    util.captureBase64Trace();
    EXPECT_EQ(util.eventCount(), 3u);
    auto image = decoded(util.base64String());
    // 1000 threads need 20 + 28 * 1000 = 28020 bytes, rounded up to 28672; three events of 32
    // bytes follow.
    ASSERT_EQ(image.size(), 28672u + 3 * 32);
    EXPECT_EQ(at32(image, 0), Faultscribe::kTraceImageVersion);
    EXPECT_EQ(at32(image, 4), 1000u);
    // The last map entry: its thread number stands first, at 20 + 28 * 999.
    EXPECT_EQ(at32(image, 20 + 28 * 999), 0x100u + 999);
    // The third event's debugid lies in the last four of its 32 bytes, which shows that the parts
    // were joined in order.
    EXPECT_EQ(at32(image, 28672 + 2 * 32 + 28), 0x01400002u);
    EXPECT_TRUE(trace_->tracing()) << "tracing was on before";
    EXPECT_FALSE(trace_->background());
}

TEST_F(KtraceUtilTest, FailuresLeaveTheirTexts) {
    // A failed map read does not stop the capture: the image counts zero threads and its events
    // move up to 4096.
    trace_->failures[kernel::kTraceReadThreadMap] = EPERM;
    Faultscribe::KTraceUtil util;
    util.captureBase64Trace();
    auto image = decoded(util.base64String());
    EXPECT_EQ(at32(image, 4), 0u);
    EXPECT_EQ(image.size(), 4096u + 3 * 32);

    // A failed event read does end it. The error text replaces the Base64, and the count goes back
    // from 3 to 0.
    trace_->failures[kernel::kTraceReadEvents] = EIO;
    util.captureBase64Trace();
    EXPECT_EQ(util.base64String(), "KERN_KDREADTR Failed");
    EXPECT_EQ(util.eventCount(), 0u);
    EXPECT_TRUE(env_.log().contains("trace facility failure, KERN_KDREADTR (errno 5)"));
}

// A buffer without the initialised flag yields empty text both times. The same utility captures
// twice, so the property has to be read at capture time for the second call to turn background
// tracing on.
TEST_F(KtraceUtilTest, AnUninitialisedBufferTurnsBackgroundTracingOnOnlyOnCarryDevices) {
    trace_->info.flags = 0;
    Faultscribe::KTraceUtil util;
    util.captureBase64Trace();
    EXPECT_EQ(util.base64String(), "");
    EXPECT_FALSE(trace_->background());
    setProperty("CarryDeviceWithStallmonEnabled", platform::Value(true));
    util.captureBase64Trace();
    EXPECT_TRUE(trace_->background());
    EXPECT_EQ(trace_->backgroundValue(), Faultscribe::kBackgroundTraceValue);
    EXPECT_EQ(util.base64String(), "");
}

TEST_F(KtraceUtilTest, TheReportCarriesTheTraceOnInternalInstallsWhenAsked) {
    kernel::SnapshotBuilder builder;
    // An empty task is enough here, since the test looks only at the trace section.
    builder.task(kernel::TaskRecord{});
    kernel::testkit::useSource(std::make_shared<kernel::testkit::ScriptedSource>(
        std::vector<std::vector<uint8_t>>{builder.bytes()}));
    Faultscribe::FrostframeReport consumer("r", nullptr, 0);
    EXPECT_EQ(consumer.systemReport(true).find("ktrace:"), std::string::npos);
    internalInstall();
    Faultscribe::FrostframeReport internal("r", nullptr, 0);
    internal.setIncludeSyslog(false);
    EXPECT_EQ(internal.systemReport(false).find("ktrace:"), std::string::npos);
    std::string text = internal.systemReport(true);
    size_t at = text.find("\n**End**\nktrace:\n");
    ASSERT_NE(at, std::string::npos) << text;
    // 17 is the length of the marker found above. All text after it must be the Base64 of the
    // trace, so nothing else may follow that section.
    EXPECT_EQ(decoded(text.substr(at + 17)).size(), 28672u + 3 * 32);
}

} // namespace

} // namespace faultscribe_tests
