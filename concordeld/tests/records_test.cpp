// The daemon's records: the resume context and the device sync state through their files, and
// damaged or foreign files read as absent.
#include "fixture.h"

#include <concordeld/sync_state.h>

#include <foundation/files.h>
#include <foundation/keyed_archive.h>

#include <filesystem>

namespace concordeld_tests {
namespace {

using RecordsTest = DaemonPartsTest;

TEST_F(RecordsTest, AResumeContextReadsBackInOrderAndAResetLeavesNoFile) {
    const std::string url = CNDResumeContext::defaultURL(kStorage);
    CNDResumeContext context(url);
    // B goes in before A, so a context that sorted its entries instead of keeping their order
    // would fail below.
    context.enqueueActivityInfos(
        {{"B", "test.sync.B", 30.0, std::nullopt}, {"A", "test.sync.A", std::nullopt, "app"}});
    context.setActivityInfoDirectory("/var/activities");
    // 0.25 is exact in binary, so the progress can be compared for equality after the round trip.
    context.setProgress(CNDProgress{0.25f, 3, 1});
    const auto id = platform::UUID::random();
    context.setTransactionID(id);
    ASSERT_TRUE(context.save().ok());
    auto attributes = platform::files::attributes(url);
    ASSERT_TRUE(attributes.ok());
    // A file with no protection attribute counts as class A here, so the check fails unless class
    // None was set explicitly.
    EXPECT_EQ(attributes->protection.value_or(platform::files::ProtectionClass::A),
              platform::files::ProtectionClass::None);

    auto back = CNDResumeContext::contextWithURL(url);
    EXPECT_EQ(back.pendingActivityInfos(), context.pendingActivityInfos());
    EXPECT_EQ(back.activityInfoDirectory(), "/var/activities");
    EXPECT_EQ(back.progress(), (CNDProgress{0.25f, 3, 1}));
    EXPECT_EQ(back.transactionID(), id);
    EXPECT_NE(back.description().find("pendingActivityInfos=(B, A)"), std::string::npos)
        << back.description();

    // `back` was loaded from the same path, so its reset removes the file that `context` saved.
    back.reset();
    EXPECT_FALSE(std::filesystem::exists(env_.root().hostPath(url)));
    EXPECT_FALSE(back.hasPendingActivityInfos());
    // Taking from an empty queue has to be harmless and must not bring any progress back.
    back.dequeueActivityInfo();
    EXPECT_FALSE(back.progress());
}

TEST_F(RecordsTest, TruncatedForeignAndWrongClassFilesReadAsAbsent) {
    const std::string url = CNDResumeContext::defaultURL(kStorage);
    CNDResumeContext context(url);
    context.enqueueActivityInfos({{"A", "test.sync.A", std::nullopt, std::nullopt}});
    ASSERT_TRUE(context.save().ok());
    auto whole = platform::files::readFile(url);
    ASSERT_TRUE(whole.ok());
    const std::string wholeText(whole->begin(), whole->end());
    // A well-formed archive of a different class, so it is the class that has to be refused and
    // not the format.
    const std::string otherClass = [] {
        auto bytes = platform::archive::archive(CNDDeviceSyncState{std::nullopt, 3}.encoded());
        return std::string(bytes->begin(), bytes->end());
    }();
    // Four kinds of damage: half an archive, the wrong class, a plain plist and two raw bytes. The
    // explicit length 2 matters, because without it the string would end at the leading zero byte
    // and be empty.
    for (const std::string &bytes : {wholeText.substr(0, wholeText.size() / 2), otherClass,
                                     std::string("<plist><dict/></plist>"), std::string("\x00\x01", 2)}) {
        env_.root().writeFile(url, bytes);
        auto read = CNDResumeContext::contextWithURL(url);
        EXPECT_FALSE(read.hasPendingActivityInfos());
        // The path is kept even when nothing could be read, so the context still knows its file.
        EXPECT_EQ(read.URL(), url);
    }
    // A sync state file of another class reads as no state too.
    env_.root().writeFile(std::string(kStorage) + "/syncState.state", wholeText);
    // The file now holds a resume context archive, and the manager has to start from state 0
    // instead of failing.
    auto manager = CNDSyncStateManager::make({kStorage, [] { return std::optional<std::string>(); }, false});
    EXPECT_EQ(manager->syncState().syncState, 0u);
}

} // namespace
} // namespace concordeld_tests
