// The send loop: failures in a row end a job, a success resets them; a refused send, a companion
// that went and an unknown receipt; a receipt reaching a later wrist process; every crash-mover answer.
#include "fixture.h"

#include <foundation/preferences.h>

#include <atomic>

using namespace ferrimond_test;

namespace {

class SendLoopTest : public FerrimondTest {
protected:
    void SetUp() override {
        FerrimondTest::SetUp();
        phone_ = phone();
        ASSERT_TRUE(phone_);
    }
    // The identifier of the file the wrist sent last.
    std::string lastFile() {
        auto files = sentOfKind(Side::Wrist, "resource");
        return files.empty() ? std::string() : files.back()["guid"].textOr();
    }
    std::string onWrist(const std::string &name) { return kCrashFolder + "/" + name; }
    std::shared_ptr<ferrimond::SRXProxyingDevice> phone_;
};

TEST_F(SendLoopTest, FailureFailureSuccessFailureGoesOnAndThreeInARowEndTheJob) {
    for (int i = 0; i < 6; ++i) {
        Report r;
        r.age = 100 + i;
        writeReport(onWrist("f" + std::to_string(i) + ".ips"), r);
    }
    // Results are fed by hand: the messaging service's own receipts are dropped.
    pair_.receipts(Side::Wrist, "drop");
    auto device = wrist();
    ASSERT_TRUE(device);
    device->sendLogs(10, true);
    ASSERT_TRUE(settleUntil([&] { return !lastFile().empty(); }));
    // The first send is stored as pending at once, with its attributes on the file.
    std::string first = lastFile();
    platform::preferences::synchronize(ferrimond::kFerrimondDomain);
    EXPECT_EQ((*platform::preferences::copyValue("pending", ferrimond::kFerrimondDomain))[first],
              Value(onWrist("f0.ips")));
    EXPECT_EQ(platform::files::extendedAttribute(onWrist("f0.ips"), "srx-tracker").valueOr({}),
              platform::Data(first.begin(), first.end()));

    for (bool result : {false, false, true, false}) {
        const std::string id = lastFile();
        device->sendNextLogAfterAcknowledgementOf(id, result);
        ASSERT_TRUE(settleUntil([&] { return lastFile() != id; }));
        EXPECT_EQ(device->status(), 0);
    }
    auto c = device->counts();
    EXPECT_EQ(c.error, 3u);
    EXPECT_EQ(c.success, 1u);
    EXPECT_EQ(c.consecutive, 1u);
    EXPECT_FALSE(exists(onWrist("f2.ips"))); // the one delivered
    EXPECT_TRUE(exists(onWrist("f0.ips")));  // failed: kept, its timestamp kept, its tracker gone
    EXPECT_TRUE(platform::files::extendedAttribute(onWrist("f0.ips"), "srx-timestamp").ok());
    EXPECT_FALSE(platform::files::extendedAttribute(onWrist("f0.ips"), "srx-tracker").ok());
    EXPECT_TRUE(logs().contains("consecutive file send failure #2"));

    device->sendNextLogAfterAcknowledgementOf(lastFile(), false);
    settle();
    device->sendNextLogAfterAcknowledgementOf(lastFile(), false);
    ASSERT_TRUE(settleUntil([&] { return device->status() == 2; }));
    EXPECT_TRUE(logs().contains("file send failure limit, abandoning transfer"));
    ASSERT_TRUE(settleUntil([&] { return phone_->status() == 2; }));
    // The removal of the last failed file is stored too.
    platform::preferences::synchronize(ferrimond::kFerrimondDomain);
    EXPECT_EQ(*platform::preferences::copyValue("pending", ferrimond::kFerrimondDomain), Value::dictionary());
}

TEST_F(SendLoopTest, AnUnknownReceiptChangesNothing) {
    writeReport(onWrist("a.ips"));
    pair_.receipts(Side::Wrist, "drop");
    auto device = wrist();
    device->sendLogs(10, true);
    ASSERT_TRUE(settleUntil([&] { return !lastFile().empty(); }));
    const size_t sends = pair_.sends(Side::Wrist).size();
    device->sendNextLogAfterAcknowledgementOf(std::string("NOT-PENDING"), true);
    settle();
    EXPECT_EQ(pair_.sends(Side::Wrist).size(), sends);
    EXPECT_TRUE(
        logs().contains("tracking number NOT-PENDING is unknown, ignoring. (There are 0 logs waiting"));
    EXPECT_TRUE(exists(onWrist("a.ips")));
    EXPECT_EQ(device->status(), 0);
}

TEST_F(SendLoopTest, ARefusedSendEndsTheJobAndKeepsTheFile) {
    writeReport(onWrist("a.ips"));
    pair_.refuseSends(Side::Wrist, 1);
    auto device = wrist();
    device->sendLogs(10, true);
    ASSERT_TRUE(settleUntil([&] { return device->status() == 2 && phone_->status() == 2; }));
    EXPECT_TRUE(logs().contains("file send failure, abandoning transfer"));
    EXPECT_TRUE(exists(onWrist("a.ips")));
    EXPECT_FALSE(platform::files::extendedAttribute(onWrist("a.ips"), "srx-timestamp").ok());
}

TEST_F(SendLoopTest, ACompanionThatWentEndsTheJob) {
    writeReport(onWrist("a.ips"));
    auto device = wrist();
    pair_.setNearby(Side::Phone, false);
    settle();
    ASSERT_FALSE(device->hasAvailableCompanion());
    device->sendLogs(10, true);
    ASSERT_TRUE(settleUntil([&] { return device->status() == 2; }));
    EXPECT_TRUE(logs().contains("Companion connection is gone, abandoning transfer"));
    EXPECT_TRUE(exists(onWrist("a.ips")));
}

TEST_F(SendLoopTest, AReceiptReachingALaterWristProcessDeletesItsFile) {
    writeReport(onWrist("a.ips"));
    pair_.receipts(Side::Wrist, "delay", 30);
    {
        auto device = wrist();
        device->sendLogs(10, true);
        ASSERT_TRUE(settleUntil([&] { return exists(kPhoneDeviceFolder + "/a.ips"); }));
        settle();
    }
    // The first process has gone; the next one finds the pending file in the domain.
    platform::preferences::resetCache();
    auto later = wrist();
    ASSERT_TRUE(later);
    EXPECT_TRUE(exists(onWrist("a.ips")));
    platform::Clock::advance(platform::seconds(31));
    ASSERT_TRUE(settleUntil([&] { return !exists(onWrist("a.ips")); }));
    EXPECT_EQ(later->counts().success, 1u);
}

TEST_F(SendLoopTest, EveryCrashMoverAnswerLetsTheJobGoOn) {
    for (const std::string answer : {"false", "no-success", "error", "dropped"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(
            logagents::writeScript(logagents::kCrashMoverName, Value::dictionary({{"answer", answer}})).ok());
        writeReport(onWrist(answer + ".ips"));
        // A mover that never answers is waited for on the clock only so long.
        std::atomic<bool> done{answer != "dropped"};
        std::thread clock([&] {
            while (!done) {
                platform::Clock::advance(platform::seconds(5));
                std::this_thread::yield();
            }
        });
        auto device = wrist();
        device->sendLogs(10, true);
        done = true;
        clock.join();
        EXPECT_TRUE(settleUntil([&] { return device->status() == 1; }));
        EXPECT_FALSE(exists(onWrist(answer + ".ips")));
    }
    EXPECT_TRUE(logs().contains("crash_mover service FAILED"));
    EXPECT_TRUE(logs().contains("crash_mover service returned ambiguous response, assuming failure"));
    EXPECT_TRUE(logs().contains("crash_mover service FAILED with XPC error: Timed out"));
    EXPECT_EQ(logs().count("crash_mover service FAILED with XPC error"), 2u);
}

} // namespace
