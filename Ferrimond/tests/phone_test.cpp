// The phone end: where files land and which names are refused, both kinds of duplicate, metadata,
// tasking answers, and job control with waiting callbacks.
#include "fixture.h"

#include <atomic>

using namespace ferrimond_test;

namespace {

class PhoneTest : public FerrimondTest {
protected:
    void SetUp() override {
        FerrimondTest::SetUp();
        device_ = phone();
        // A fatal failure here keeps the test body from running, so the cases can use device_
        // without checking it.
        ASSERT_TRUE(device_);
        wristEnd_ = peer(Side::Wrist);
    }
    // Hands the phone a received file as the messaging service would.
    void deliver(const std::string &content, const Value &metadata, const std::string &from = {}) {
        // The counter gives each delivery its own source path (incoming-1, incoming-2), so that
        // two deliveries of the same log differ only in what the metadata and bytes say.
        const std::string path = "/var/tmp/incoming-" + std::to_string(++files_);
        env_.root().writeFile(path, content);
        pair_.deliverResource(Side::Phone, ferrimond::kMessagingService, path, metadata,
                              from.empty() ? fromWrist() : from);
        // Lets the phone finish with the file, so callers may check its destination as soon as
        // deliver() returns.
        settle();
    }
    static Value meta(const std::string &name, const std::string &subdir = "",
                      const std::string &device = kWristKey) {
        return Value::dictionary({{"name", name},
                                  {"proxied_dev", device},
                                  {"subdir", subdir},
                                  {"status", "sent 1, skipped 0 of 1 logs"}});
    }
    std::string read(const std::string &path) {
        auto bytes = platform::files::readFile(path);
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
    }
    std::shared_ptr<ferrimond::SRXProxyingDevice> device_;
    std::shared_ptr<Peer> wristEnd_;
    int files_ = 0;
};

TEST_F(PhoneTest, AFileLandsInItsDeviceFolderAndSetsTheLastStatus) {
    deliver("one", meta("a.ips"));
    EXPECT_EQ(read(kPhoneDeviceFolder + "/a.ips"), "one");
    EXPECT_EQ(device_->lastStatus(), "sent 1, skipped 0 of 1 logs");
    // The metadata's status text becomes the last status, but the numeric job status stays 0: a
    // received file does not end a job.
    EXPECT_EQ(device_->status(), 0);
    // A subdir may have several levels. Nothing in this case creates Retired/2024 first, so the
    // delivery has to.
    deliver("two", meta("b.ips", "Retired/2024"));
    EXPECT_EQ(read(kPhoneDeviceFolder + "/Retired/2024/b.ips"), "two");
}

// The subdir must be a relative path without empty, "." or ".." parts, though it may be empty as a
// whole. The name and the device must each be a single, non-empty path component. The last three
// cases leave out the device, leave out the name, and give a subdir that is not a string.
TEST_F(PhoneTest, PeerNamesThatWouldLeaveTheDeviceFolderAreRefused) {
    struct Case {
        Value metadata;
    } cases[] = {
        {meta("a.ips", "..")},
        {meta("a.ips", "x/../..")},
        {meta("a.ips", "/etc")},
        {meta("a.ips", "x//y")},
        {meta("a.ips", "./x")},
        {meta("../a.ips")},
        {meta("x/a.ips")},
        {meta("")},
        {meta("..")},
        {meta("a.ips", "", "..")},
        {meta("a.ips", "", "")},
        {meta("a.ips", "", "k/x")},
        {Value::dictionary({{"name", "a.ips"}})},
        {Value::dictionary({{"proxied_dev", kWristKey}})},
        {Value::dictionary({{"name", "a.ips"}, {"proxied_dev", kWristKey}, {"subdir", 5}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.metadata.description());
        // Asks for the destination alone, without a file; the delivery after the loop shows that
        // the receiving path refuses such names too.
        EXPECT_FALSE(device_->destinationFor(c.metadata));
    }
    deliver("evil", meta("a.ips", "../../.."));
    EXPECT_TRUE(logs().contains("refusing incoming file"));
    EXPECT_FALSE(exists(kPhoneRoot + "/a.ips"));
    EXPECT_FALSE(exists("/phone/a.ips"));
}

TEST_F(PhoneTest, TheSameLogTwiceIsKeptOnceAndADifferentOneOfTheSameNameBesideIt) {
    deliver("first", meta("x.ips.synced"));
    // Same name and same bytes: no x-1 appears, and the refused second copy is logged as a failed
    // activation.
    deliver("first", meta("x.ips.synced"));
    EXPECT_TRUE(logs().contains("FAILED to activate"));
    EXPECT_FALSE(exists(kPhoneDeviceFolder + "/x-1.ips.synced"));
    // Same name but other bytes: the number goes before the first dot, so x.ips.synced becomes
    // x-1.ips.synced and keeps its whole suffix.
    deliver("second", meta("x.ips.synced"));
    EXPECT_EQ(read(kPhoneDeviceFolder + "/x.ips.synced"), "first");
    EXPECT_EQ(read(kPhoneDeviceFolder + "/x-1.ips.synced"), "second");
    // Both x and x-1 are now taken by different contents, so the count moves on to 2.
    deliver("third", meta("x.ips.synced"));
    EXPECT_EQ(read(kPhoneDeviceFolder + "/x-2.ips.synced"), "third");
}

TEST_F(PhoneTest, AMetadataUpdateReplacesTheFileWithTheTimeOfReceipt) {
    Value metadata = Value::dictionary({{"faultledger_key", kWristKey}, {"os_version", "1A1"}});
    wristEnd_->send(
        Value::dictionary({{"messageType", "updateProxiedDeviceMetadata"}, {"deviceMetadata", metadata}}));
    settle();
    // The key is unchanged, so the second update goes to the same device folder and its os_version
    // must replace 1A1.
    metadata.set("os_version", "1A2");
    wristEnd_->send(
        Value::dictionary({{"messageType", "updateProxiedDeviceMetadata"}, {"deviceMetadata", metadata}}));
    settle();
    auto stored = platform::plist::readValue(
        platform::files::readFile(kPhoneDeviceFolder + "/deviceMetadata.proxy").valueOr({}));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ((*stored)["os_version"], Value("1A2"));
    // The wrist did not send this key; the phone adds it from its own clock.
    EXPECT_NEAR((*stored)["proxyingDeviceTimeAtLastUpdate"].asDouble().value_or(0),
                platform::Clock::now().unixSeconds(), 1);
    // A key that is no safe name, or no dictionary at all, is dropped.
    wristEnd_->send(
        Value::dictionary({{"messageType", "updateProxiedDeviceMetadata"},
                           {"deviceMetadata", Value::dictionary({{"faultledger_key", "../x"}})}}));
    wristEnd_->send(
        Value::dictionary({{"messageType", "updateProxiedDeviceMetadata"}, {"deviceMetadata", "x"}}));
    settle();
    EXPECT_FALSE(exists(kPhoneRoot + "/x"));
    EXPECT_TRUE(logs().contains("dropping metadata update with a bad faultledger_key"));
    EXPECT_TRUE(logs().contains("dropping metadata update without a deviceMetadata dictionary"));
}

// The answer depends on what the phone holds: without a device folder there is no reply at all,
// with a folder but no tasking file the reply is "-1", and with a complete file the reply carries
// its contents.
TEST_F(PhoneTest, TaskingRequestsAreAnsweredFromTheDeviceFolder) {
    auto request = [&](const Value &routings) {
        wristEnd_->send(Value::dictionary({{"messageType", "sendTaskingUpdate"},
                                           {"forFaultledgerKey", kWristKey},
                                           {"forRoutings", routings}}));
        settle();
    };
    // No device folder yet: nothing.
    request(Value::array({"kov"}));
    EXPECT_TRUE(logs().contains("device root directory does not exist, not sending tasking update"));
    ASSERT_TRUE(platform::files::createFolder(kPhoneDeviceFolder).ok());
    request(Value::array({"da2", "kov", "zzz"}));
    // The peer's list is cumulative. The first request added nothing, so 3 means one reply for
    // each routing asked, the unsupported zzz included.
    ASSERT_TRUE(settleUntil([&] { return wristEnd_->messages("acceptTasking").size() == 3; }));
    for (const auto &m : wristEnd_->messages("acceptTasking")) {
        EXPECT_EQ(m["withTaskingId"], Value("-1"));
        EXPECT_FALSE(m.contains("settings"));
        EXPECT_FALSE(m.contains("taskingDigest"));
    }
    EXPECT_TRUE(logs().contains("Tasking info is not supported for routing: zzz"));
    for (const auto &s : sentOfKind(Side::Phone, "message"))
        EXPECT_EQ(s["priority"], Value(100));

    const Value settings =
        Value::array({Value::dictionary({{"User", "mobile"}, {"Domain", "d"}, {"Key", "k"}, {"Value", 1}})});
    // The file's taskingID comes back as withTaskingId, its payload unchanged as settings, and its
    // taskingDigest under the same name.
    env_.root().writeFile(kPhoneDeviceFolder + "/tasking.kov.proxy",
                          plistText(Value::dictionary({{"taskingID", "T1"},
                                                       {"proxyingDeviceTimeAtReceipt", 5.0},
                                                       {"payload", settings},
                                                       {"taskingDigest", "D1"}})));
    env_.root().writeFile(
        kPhoneDeviceFolder + "/tasking.da2.proxy",
        plistText(Value::dictionary(
            {{"taskingID", "T2"}, {"proxyingDeviceTimeAtReceipt", 5.0}, {"payload", settings}})));
    request(Value::array({"kov", "da2"}));
    // Three earlier replies plus one: only kov is answered, so back() is its reply. A file without
    // a digest gets silence, not the "-1" of a routing that has no file.
    ASSERT_TRUE(settleUntil([&] { return wristEnd_->messages("acceptTasking").size() == 4; }));
    Value kov = wristEnd_->messages("acceptTasking").back();
    EXPECT_EQ(kov["forRouting"], Value("kov"));
    EXPECT_EQ(kov["withTaskingId"], Value("T1"));
    EXPECT_EQ(kov["settings"], settings);
    EXPECT_EQ(kov["taskingDigest"], Value("D1"));
    // The da2 file lacks its digest: nothing for it.
    EXPECT_TRUE(logs().contains("ignoring tasking without 'taskingDigest': " + kPhoneDeviceFolder +
                                "/tasking.da2.proxy"));
}

TEST_F(PhoneTest, AbortAnswersWaitingRequestsOnceAndNothingAfterTheJobEnded) {
    std::atomic<int> calls{0};
    std::atomic<int64_t> seen{0};
    // Two requests wait at once. Both are passed on to the wrist, and each keeps its own callback,
    // so the shared counter must reach 2 when the job ends.
    device_->requestLogTransfer(10, [&](int64_t s) {
        ++calls;
        seen = s;
    });
    device_->requestLogTransfer(10, [&](int64_t s) {
        ++calls;
        seen = s;
    });
    settle();
    auto asks = wristEnd_->messages("initiateLogTransfer");
    // Fatal, because asks[0] is read next.
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0]["logGroup"], Value(10));
    device_->abort();
    ASSERT_TRUE(settleUntil([&] { return calls == 2; }));
    EXPECT_EQ(seen, 3);
    // The first abort used up the waiting callbacks, so a second one must leave the count at 2.
    device_->abort();
    settle();
    EXPECT_EQ(calls, 2);

    // An abort does not block later work: this request waits anew and is ended by the wrist's
    // jobStatus, whose status 1 reaches the callback.
    device_->requestLogTransfer(20, [&](int64_t s) {
        ++calls;
        seen = s;
    });
    wristEnd_->send(Value::dictionary({{"messageType", "jobStatus"}, {"status", 1}}));
    ASSERT_TRUE(settleUntil([&] { return calls == 3; }));
    EXPECT_EQ(seen, 1);
    device_->abort(); // after the job's end: nothing
    settle();
    // The status is still the 1 the wrist reported; an abort that took effect here would have left
    // 3, as it gave the first two requests.
    EXPECT_EQ(device_->status(), 1);
    EXPECT_EQ(calls, 3);
}

} // namespace
