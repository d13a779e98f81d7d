// Assets on the virtual clock: served from disk without traffic, checked against the server's
// digest, two attempts with a 3 s pause, names that are no single path component refused, and an
// oversize asset cancelled. And the strings table, waited for 5 s and still saved when late.
#include "fixture.h"

#include <VKRAssetManager.h>

#include <net/url_error.h>

#include <foundation/files.h>

namespace diagnostics_test {
namespace {

using testing_diagserver::DigestMode;
using testing_diagserver::Fault;

class AssetTest : public ClientTest {
protected:
    VKRAssetManager &assets_ = VKRAssetManager::sharedInstance();

    struct Fetch {
        std::optional<platform::URL> url;
        std::optional<platform::Error> error;
    };
    // The asset call blocks through its retries, so it gets a thread of its own and leaves the
    // test's thread free to advance the clock. Calling get() before the needed advances would wait
    // for time that nobody moves.
    std::future<Fetch> fetch(std::string name, std::string device = "D-1") {
        return std::async(std::launch::async, [this, name, device] {
            Fetch out;
            out.url = assets_.fileURLForAssetName(name, device, &out.error);
            return out;
        });
    }
    // An unreadable file gives an empty string, the same as an empty file, so compare with text
    // that is not empty.
    static std::string contents(const platform::URL &url) {
        auto bytes = platform::files::readFile(url.filePath().value_or(""));
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    // Moves the clock through the 3 s pause after each failed attempt.
    static void passPauses(int count) {
        // Each round waits until someone is waiting for 3 s and only then advances, so no pause is
        // skipped by moving the clock too early. A failed assertion leaves only this helper, not
        // the test that called it.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(advanceWhenWaitingFor(platform::seconds(3))) << "pause " << i;
    }
};

// The second fetch shows that the digest is checked on download only: a file already on disk is
// returned whatever it holds, and the request count stays at 1.
TEST_F(AssetTest, ADownloadedAssetIsKeptAndServedFromDiskWithoutTraffic) {
    server_->putAsset("pattern.png", "picture bytes");
    client_.setSessionIdStr("S-1");
    auto first = fetch("pattern.png").get();
    ASSERT_TRUE(first.url) << first.error->description();
    EXPECT_EQ(first.url->filePath(), "/tmp/diagnostics/assets/D-1/pattern.png");
    EXPECT_EQ(contents(*first.url), "picture bytes");
    auto folder = platform::files::attributes("/tmp/diagnostics/assets/D-1");
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->permissions, 0700u);
    ASSERT_EQ(server_->requests(Route::Asset).size(), 1u);
    EXPECT_EQ(server_->requests(Route::Asset)[0].header("Diagnostic-Session-ID"), "S-1");

    // Damaged on disk: still served as it is, with no request.
    ASSERT_TRUE(
        platform::files::writeAtomically("/tmp/diagnostics/assets/D-1/pattern.png", std::string("damaged"))
            .ok());
    auto again = fetch("pattern.png").get();
    ASSERT_TRUE(again.url);
    EXPECT_EQ(contents(*again.url), "damaged");
    EXPECT_FALSE(again.error);
    EXPECT_EQ(server_->requests(Route::Asset).size(), 1u);
    EXPECT_TRUE(env_.log().contains("[ASSET] Retrieving pattern.png from disk"));
}

// An empty device name is allowed and puts the file directly in the assets folder, with no device
// folder between. The session field is left out because this test sets no session.
TEST_F(AssetTest, ADigestInUpperCaseIsAcceptedAndNoSessionMeansNoSessionField) {
    server_->putAsset("tone.wav", "sound", DigestMode::Upper);
    auto out = fetch("tone.wav", "").get();
    ASSERT_TRUE(out.url) << out.error->description();
    EXPECT_EQ(out.url->filePath(), "/tmp/diagnostics/assets/tone.wav");
    EXPECT_FALSE(server_->requests(Route::Asset).at(0).header("Diagnostic-Session-ID"));
}

// The pause follows every failed attempt, the last one included: two attempts and two pauses of 3
// s make the 6 s checked below.
TEST_F(AssetTest, AReplyWithoutADigestFailsBothAttemptsAndLeavesNoFile) {
    server_->putAsset("tone.wav", "sound", DigestMode::Missing);
    const auto start = platform::Clock::monotonic();
    auto pending = fetch("tone.wav");
    passPauses(2);
    auto out = pending.get();
    EXPECT_FALSE(out.url);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(VKRAssetErrorDomain, kVKRAssetDigestMissingError));
    EXPECT_EQ(server_->requests(Route::Asset).size(), 2u);
    EXPECT_FALSE(platform::files::exists("/tmp/diagnostics/assets/D-1/tone.wav"));
    EXPECT_EQ(platform::Clock::monotonic() - start, platform::seconds(6));
    EXPECT_EQ(logged(env_.log(), "[ERROR] Asset download MD5 key not found"), 2u);
}

TEST_F(AssetTest, AMismatchThenAGoodFileGivesTheFileAfterThreeSeconds) {
    server_->putAsset("tone.wav", "sound", DigestMode::Wrong);
    const auto start = platform::Clock::monotonic();
    auto pending = fetch("tone.wav");
    // The digest is put right only after the first request was seen. Changed sooner, the first
    // attempt could succeed, and the 3 s pause expected below would never come.
    ASSERT_TRUE(eventually([&] { return server_->requests(Route::Asset).size() == 1; }));
    server_->setAssetDigest("tone.wav", DigestMode::Lower);
    passPauses(1);
    auto out = pending.get();
    ASSERT_TRUE(out.url);
    EXPECT_EQ(contents(*out.url), "sound");
    EXPECT_EQ(platform::Clock::monotonic() - start, platform::seconds(3));
    EXPECT_TRUE(env_.log().contains("[ERROR] Asset download MD5 failed for file: tone.wav"));
}

// The digest of the downloaded bytes is fixed by the body and compared in full. For the server's
// wrong one only the length is checked, 32 hex digits for the 16 bytes of an MD5.
TEST_F(AssetTest, TheLastAttemptsErrorCarriesBothDigests) {
    server_->putAsset("tone.wav", "sound", DigestMode::Wrong);
    auto pending = fetch("tone.wav");
    passPauses(2);
    auto out = pending.get();
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(VKRAssetErrorDomain, kVKRAssetDigestMismatchError));
    EXPECT_EQ(out.error->localizedDescription(), "Asset Manager MD5 comparison failed");
    EXPECT_EQ(out.error->userInfo().at("downloaded_MD5"), Value("0b8263d341de01f741e4deadfb18f9eb"));
    EXPECT_EQ(out.error->userInfo().at("server_MD5").textOr().size(), 32u);
}

// The first five cases vary the name under a good device, the last three vary the device under a
// good name. An empty device is not among them, since it is a valid choice.
TEST_F(AssetTest, NamesThatAreNoSinglePathComponentTouchNothing) {
    struct Case {
        const char *name, *device;
    } cases[] = {{"../x", "D-1"}, {"a/b", "D-1"},     {"..", "D-1"},     {".", "D-1"},
                 {"", "D-1"},     {"ok.png", "../d"}, {"ok.png", "d/e"}, {"ok.png", ".."}};
    for (const auto &c : cases) {
        std::optional<platform::Error> error;
        EXPECT_FALSE(assets_.fileURLForAssetName(c.name, c.device, &error)) << c.name << " " << c.device;
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is(VKRAssetErrorDomain, kVKRAssetInvalidNameError));
        EXPECT_EQ(error->localizedDescription(), "Invalid asset name");
        EXPECT_FALSE(assets_.deleteFile(c.name, c.device, &error));
    }
    std::optional<platform::Error> error;
    EXPECT_FALSE(assets_.deleteFilesForDeviceID("../d", &error));
    EXPECT_TRUE(server_->requests(Route::Asset).empty());
    // Not even the top folder may exist: a name has to be refused before any folder is made.
    EXPECT_FALSE(platform::files::exists("/tmp/diagnostics"));
}

// The deletes widen step by step, from a file to a device to everything, and after each of the
// first two a neighbour is checked to have survived: b.png beside a.png, then D-2 beside D-1.
TEST_F(AssetTest, DeletesRemoveOneFileOneDeviceOrEverything) {
    server_->putAsset("a.png", "a");
    server_->putAsset("b.png", "b");
    ASSERT_TRUE(fetch("a.png", "D-1").get().url);
    ASSERT_TRUE(fetch("b.png", "D-1").get().url);
    ASSERT_TRUE(fetch("a.png", "D-2").get().url);
    std::optional<platform::Error> error;
    EXPECT_TRUE(assets_.deleteFile("a.png", "D-1", &error));
    EXPECT_FALSE(platform::files::exists("/tmp/diagnostics/assets/D-1/a.png"));
    EXPECT_TRUE(platform::files::exists("/tmp/diagnostics/assets/D-1/b.png"));
    EXPECT_TRUE(assets_.deleteFilesForDeviceID("D-1", &error));
    EXPECT_FALSE(platform::files::exists("/tmp/diagnostics/assets/D-1"));
    EXPECT_TRUE(platform::files::exists("/tmp/diagnostics/assets/D-2/a.png"));
    EXPECT_TRUE(assets_.deleteAllFilesWithError(&error));
    EXPECT_FALSE(platform::files::exists("/tmp/diagnostics/assets"));
    EXPECT_TRUE(assets_.deleteAllFilesWithError(&error)) << "nothing left to delete is no failure";
}

TEST_F(AssetTest, AnAssetPastItsCapIsCancelledOnEachAttempt) {
    server_->putAsset("huge.bin", "head");
    // 600 shifted left by 20 is 629,145,600 bytes, a size past the cap. The fault is set for every
    // request, so the retry meets it as well and two pauses are needed.
    server_->faultAlways(Route::Asset, Fault::oversize(size_t(600) << 20));
    auto pending = fetch("huge.bin");
    passPauses(2);
    auto out = pending.get();
    EXPECT_FALSE(out.url);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), platform::net::URLErrorReplyLengthExceedsMaximum);
    EXPECT_FALSE(platform::files::exists("/tmp/diagnostics/assets/D-1/huge.bin"));
}

// The fault hits one request only, so the second attempt succeeds. The clock moves 10 s to end the
// stalled request and 3 s for the pause, 13 s in all.
TEST_F(AssetTest, AStalledDownloadEndsAtItsTenSecondRequestTimeout) {
    server_->putAsset("slow.bin", "slow");
    server_->fault(Route::Asset, Fault::stall());
    auto pending = fetch("slow.bin");
    // The request must have reached the server before the clock moves, so that the time advanced
    // is that of a download under way.
    ASSERT_TRUE(server_->waitForArrivals(1));
    ASSERT_TRUE(advanceWhenWaitingFor(platform::seconds(10)));
    passPauses(1);
    auto out = pending.get();
    ASSERT_TRUE(out.url) << "the second attempt got it";
    EXPECT_EQ(contents(*out.url), "slow");
}

// Holds the paths of the strings tests: the client is given the bundle folder and writes the table
// into Base.lproj inside it.
class StringsTest : public ClientTest {
protected:
    const std::string bundle_ = "/var/mobile/Documents/Localization.bundle";
    const std::string table_ = bundle_ + "/Base.lproj/Localizable.strings";
};

TEST_F(StringsTest, TheTableIsSavedIntoAFreshBaseFolder) {
    ASSERT_TRUE(platform::files::createFolder(bundle_ + "/Base.lproj").ok());
    // A leftover from an earlier save. Its absence at the end shows that the folder is made anew
    // and not merged into.
    ASSERT_TRUE(platform::files::writeAtomically(bundle_ + "/Base.lproj/old.strings", std::string("x")).ok());
    server_->setStrings("\"AGREE\" = \"Agree\";\n");
    client_.setSessionIdStr("S-1");
    client_.saveLocalizationToBundleURL(platform::URL::fileURL(bundle_, true));
    auto saved = platform::files::readFile(table_);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(std::string(saved->begin(), saved->end()), "\"AGREE\" = \"Agree\";\n");
    EXPECT_FALSE(platform::files::exists(bundle_ + "/Base.lproj/old.strings"));
    // The stand-in checked the GET carried none of the client's fields, the session's either.
}

// The call gives up waiting after 5 s but the download goes on. At 5 s there is no table yet; 3 s
// more reach the 8 s of the delay and the table appears.
TEST_F(StringsTest, ADownloadOfEightSecondsReturnsAtFiveAndLandsAtEight) {
    server_->setStrings("\"DIAGNOSTICS\" = \"Diagnostics\";\n");
    std::shared_ptr<testing_diagserver::Release> held;
    server_->fault(Route::Strings, heldFor(platform::seconds(8), held));
    const auto start = platform::Clock::monotonic();
    auto call = std::async(std::launch::async, [this] {
        client_.saveLocalizationToBundleURL(platform::URL::fileURL(bundle_, true));
    });
    // The delay's deadline is set when the request is held, so the clock may move only after that.
    // Advanced earlier, the 8 s would count from a later time and the last step would fall short.
    ASSERT_TRUE(held->waitForArrivals(1));
    platform::Clock::advance(platform::seconds(5));
    call.get();
    EXPECT_EQ(platform::Clock::monotonic() - start, platform::seconds(5));
    EXPECT_FALSE(platform::files::exists(table_));
    platform::Clock::advance(platform::seconds(3));
    // The save happens on another thread once the clock has moved, so the file is polled for
    // instead of checked once.
    EXPECT_TRUE(eventually([&] { return platform::files::exists(table_); }));
}

// The base folder is made even when the download fails, so a caller finds a folder without a
// table, and the failure shows in the log.
TEST_F(StringsTest, AFailedDownloadLeavesTheFolderEmpty) {
    server_->refuse();
    client_.saveLocalizationToBundleURL(platform::URL::fileURL(bundle_, true));
    EXPECT_TRUE(platform::files::isFolder(bundle_ + "/Base.lproj"));
    EXPECT_FALSE(platform::files::exists(table_));
    EXPECT_TRUE(env_.log().contains("Localization bundle: "));
}

} // namespace
} // namespace diagnostics_test
