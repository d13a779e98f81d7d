// Share operations per document from the scenario; completions on the operation's thread, held by
// the test, never after a cancel.
#include <Driftvault/record.h>
#include <Driftvault/shares.h>
#include <Driftvault/testing.h>

#include <dispatch/semaphore.h>
#include <foundation/url.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <thread>

using namespace Driftvault;

namespace {

// Runs share operations on a real queue and checks their results, the scenario they leave behind
// and the rules for held and cancelled completions. The tests set this document's entry, queue
// operations whose completions store results in locals, and wait for the queue before reading
// them. The path is the key of the scenario entry, while the operations are given it as a file
// URL.
const std::string kDoc = "/var/mobile/Library/Mobile Documents/com.corvane.Pages/Documents/Report.pages";

class SharesTest : public ::testing::Test {
protected:
    // The path contains a space, so the lookups also check that the URL leads back to the exact
    // key in the scenario.
    std::string url() const { return platform::URL::fileURL(kDoc).absoluteString(); }
    struct Lookup {
        Nimbrel::NMQShareRef share;
        std::optional<platform::Error> error;
    };
    Lookup lookup() {
        Lookup out;
        auto op = std::make_shared<DVTShareCopyOperation>(url());
        op->shareCopyCompletionBlock = [&](Nimbrel::NMQShareRef s, std::optional<platform::Error> e) {
            out = {s, e};
        };
        queue_.addOperation(op);
        // The completion writes to a local by reference, so the queue must be finished before this
        // function returns.
        queue_.waitUntilAllOperationsAreFinished();
        return out;
    }
    testing_support::DeviceEnvironment env_;
    platform::OperationQueue queue_;
};

platform::Value error(int code) {
    return platform::Value::dictionary({{"domain", "NMQErrorDomain"}, {"code", code}});
}

} // namespace

TEST_F(SharesTest, LookupsAnswerThePermissionNoShareOrTheError) {
    // No entry exists yet, so the lookup must fail with code 20.
    EXPECT_EQ(lookup().error->code(), kDVTErrorNoShare);
    for (int permission : {1, 2, 3}) {
        testkit::setShareScenario(kDoc, platform::Value::dictionary({{"permission", permission}}));
        auto found = lookup();
        ASSERT_TRUE(found.share);
        EXPECT_EQ(found.share->publicPermission(), permission);
        EXPECT_FALSE(found.error);
    }
    // The new entry replaces the one with permission 3, so only the error is left to answer with.
    testkit::setShareScenario(kDoc, platform::Value::dictionary({{"lookupError", error(4)}}));
    EXPECT_EQ(lookup().error->code(), 4);
    // One lookup without a share, three with permissions and one failing make five entries;
    // writing the scenario adds none.
    EXPECT_EQ(DVTRecordedEntries().size(), 5u);
}

TEST_F(SharesTest, CreationSaveAndURLFollowTheScenario) {
    std::optional<platform::Error> e;
    auto share = DVTSharingCreateShareForDocumentAtURL(url(), &e);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->publicPermission(), 1);
    // This changes only the object in memory. The scenario keeps permission 1 from the creation
    // until the save runs.
    share->setPublicPermission(3);

    Nimbrel::NMQShareRef saved;
    auto save = std::make_shared<DVTShareSaveOperation>(share);
    save->shareSaveCompletionBlock = [&](Nimbrel::NMQShareRef s, std::optional<platform::Error>) {
        saved = s;
    };
    std::optional<std::string> link;
    auto copyURL = std::make_shared<DVTShareCopyVosmireShareURLOperation>(share, "Pages");
    copyURL->shareCopyURLCompletionBlock = [&](std::optional<std::string> u, std::optional<platform::Error>) {
        link = u;
    };
    queue_.addOperation(save);
    // The link does not depend on the permission, so the two operations may run in either order.
    queue_.addOperation(copyURL);
    queue_.waitUntilAllOperationsAreFinished();
    // Compares pointers: the completion must return the same share object, not an equal one.
    EXPECT_EQ(saved, share);
    EXPECT_EQ(link, "https://www.vosmire.com/share/Report.pages");
    EXPECT_EQ(testkit::readShareScenario(kDoc)["permission"].asInt64(), 3);

    // The replaced entry also loses the saved permission, so only the creation error is left to
    // act on.
    testkit::setShareScenario(kDoc, platform::Value::dictionary({{"createError", error(7)}}));
    EXPECT_FALSE(DVTSharingCreateShareForDocumentAtURL(url(), &e));
    EXPECT_EQ(e->code(), 7);
    // A web address is not a file URL, so creation fails before the scenario is consulted.
    EXPECT_FALSE(DVTSharingCreateShareForDocumentAtURL("https://example.org/x", &e));
}

TEST_F(SharesTest, HeldCompletionsRunOnTheOperationsThreadAndCancelledOnesNever) {
    testkit::setShareScenario(kDoc, platform::Value::dictionary({{"permission", 2}}));
    // The hold must be in place before the operations are queued, or one could complete before the
    // test looks.
    testkit::holdCompletions();
    // Atomic because completions run on the operations' threads while this thread reads the count.
    std::atomic<int> completed{0};
    std::thread::id where;
    auto kept = std::make_shared<DVTShareCopyOperation>(url());
    kept->shareCopyCompletionBlock = [&](Nimbrel::NMQShareRef, std::optional<platform::Error>) {
        where = std::this_thread::get_id();
        ++completed;
    };
    auto cancelled = std::make_shared<DVTShareCopyOperation>(url());
    cancelled->shareCopyCompletionBlock = [&](Nimbrel::NMQShareRef, std::optional<platform::Error>) {
        ++completed;
    };
    queue_.addOperation(kept);
    queue_.addOperation(cancelled);
    // Both operations must have reached the hold before the cancel. The cancelled one has then
    // finished its lookup, and only the check after the hold can stop its completion.
    ASSERT_TRUE(testing_support::eventually([] { return testkit::completionsWaiting() == 2; }));
    EXPECT_EQ(completed, 0);
    // Cancelling has to come before the release; the other way round the operation could complete
    // first.
    cancelled->cancel();
    testkit::releaseCompletions();
    queue_.waitUntilAllOperationsAreFinished();
    // Of the two released operations only the kept one counts, so the total is 1.
    EXPECT_EQ(completed, 1);
    EXPECT_NE(where, std::this_thread::get_id());
}
