// Which gathered files preview and how: the extension rules (exact case, ".synced" looked
// through), the ".txt" copies and their names, and a failed copy.
#include "editor/PLRBugFormAttachmentPreview.h"
#include "editor/PLRPreviewItemTXT.h"

#include <PlumoraData/constants.h>
#include <PlumoraData/testing/environment_test.h>

#include <Glancer/preview.h>

#include <testing/log_capture.h>

#include <foundation/files.h>
#include <foundation/type_identifiers.h>
#include <foundation/user_defaults.h>

#include <gtest/gtest.h>

namespace {

// Exercises the static preview functions on files written below this folder in the test's device
// root. A name is first reduced to the one that decides its type; that decides whether the file
// previews and whether it does so as text, and text previews can be given a copy in /tmp that is
// removed afterwards. Some tests override the preview framework's answers or the log level, and
// the fixture takes both back.
constexpr const char *kFolder = "/var/mobile/Library/Caches/Gathered";

class AttachmentPreviewTest : public plr_test::EnvironmentTest {
protected:
    // The framework overrides and the log level default are reached through static calls, so
    // without this they would carry over into later tests.
    void TearDown() override {
        Glancer::PreviewSupport::reset();
        platform::UserDefaults::standard().removeObject(PLRLogLevelKey);
    }
    // Writes the file and returns its URL. at() builds the same URL without touching the disk, for
    // names that need not exist or must be missing.
    platform::URL file(const std::string &name, const std::string &contents = "report") {
        root().writeFile(std::string(kFolder) + "/" + name, contents);
        return at(name);
    }
    static platform::URL at(const std::string &name) {
        return platform::URL::fileURL(std::string(kFolder) + "/" + name);
    }
};

// One trailing ".synced" is dropped, so "a.log.synced" is judged as "a.log" and "a.synced" as "a",
// which has no extension. Upper case does not match, and in "a.synced.log" the last extension is
// "log", so both names stay as they are.
TEST_F(AttachmentPreviewTest, OnlyALastSyncedExtensionIsLookedThrough) {
    struct Case {
        const char *name;
        const char *previewName;
    } cases[] = {{"a.log.synced", "a.log"},
                 {"a.synced", "a"},
                 {"a.log", "a.log"},
                 {"a.SYNCED", "a.SYNCED"},
                 {"a.synced.log", "a.synced.log"}};
    for (const auto &c : cases)
        EXPECT_EQ(PLRBugFormAttachmentPreview::previewTypeURL(at(c.name)).lastPathComponent(), c.previewName)
            << c.name;
}

// Being previewable and being shown as text are separate answers: "c.txt" previews as itself,
// while "r.ips" and "a.log" need the text route. "b.zip.synced" is judged as "b.zip" and refused.
TEST_F(AttachmentPreviewTest, ExtensionRules) {
    struct Case {
        const char *name;
        bool previewable;
        bool asText;
    } cases[] = {
        {"r.ips", true, true},   {"a.log", true, true},          {"a.log.synced", true, true},
        {"b.zip", false, false}, {"b.zip.synced", false, false}, {"r.IPS", false, false},
        {"c.txt", true, false},  {"d.png", true, false},         {"e.bin", false, false},
    };
    for (const auto &c : cases) {
        auto url = file(c.name);
        EXPECT_EQ(PLRBugFormAttachmentPreview::canPreviewItem(url), c.previewable) << c.name;
        EXPECT_EQ(PLRBugFormAttachmentPreview::previewsAsText(url), c.asText) << c.name;
    }
    // The extension alone would allow this one; it is refused because no such file exists.
    EXPECT_FALSE(PLRBugFormAttachmentPreview::canPreviewItem(at("missing.ips")));
}

TEST_F(AttachmentPreviewTest, ThePreviewFrameworkAloneDecidesForOtherExtensions) {
    auto upper = file("r.IPS");
    auto report = file("r.ips");
    // "r.IPS" is refused by default, as the previous test shows. Once the framework accepts the
    // crash report type it previews, but still not as text, because the text rule compares the
    // extension in exact case.
    Glancer::PreviewSupport::setPreviewable("public.crash-report", true);
    EXPECT_TRUE(PLRBugFormAttachmentPreview::canPreviewItem(upper));
    EXPECT_FALSE(PLRBugFormAttachmentPreview::previewsAsText(upper));
    Glancer::PreviewSupport::setPreviewable(platform::kTypePlainText, false);
    EXPECT_FALSE(PLRBugFormAttachmentPreview::canPreviewItem(report)); // asked as plain text
    EXPECT_EQ(PLRPreviewItemTXT(report).previewItemContentType(),
              std::optional<std::string>(platform::kTypePlainText));
    // The item changes the declared type and leaves the URL pointing at the original file.
    EXPECT_EQ(PLRPreviewItemTXT(report).previewItemURL(), report);
}

// Just the last extension is replaced, after which "a.log.synced" becomes "a.log.txt" and not
// "a.txt".
TEST_F(AttachmentPreviewTest, TextCopiesKeepTheBaseNameAndReplaceAnOlderCopy) {
    struct Case {
        const char *name;
        const char *copy;
    } cases[] = {{"r.ips", "r.txt"}, {"a.log", "a.txt"}, {"a.log.synced", "a.log.txt"}};
    for (const auto &c : cases) {
        // A file already sits at the target, so a copy that refuses to overwrite would leave
        // "older" there and fail the content check.
        root().writeFile(std::string("/tmp/") + c.copy, "older");
        auto copy = PLRBugFormAttachmentPreview::textFileForURL(file(c.name, std::string("from ") + c.name));
        EXPECT_EQ(copy, platform::URL::fileURL(std::string("/tmp/") + c.copy));
        EXPECT_EQ(root().readFile(std::string("/tmp/") + c.copy), std::string("from ") + c.name);
        EXPECT_EQ(root().readFile(std::string(kFolder) + "/" + c.name), std::string("from ") + c.name);
        PLRBugFormAttachmentPreview::removeTextFile(copy);
        EXPECT_FALSE(platform::files::exists(*copy.filePath()));
    }
}

TEST_F(AttachmentPreviewTest, AFailedCopyIsLoggedAndItsLocationStillGiven) {
    platform::UserDefaults::standard().setInteger(PLRLogLevelKey, 1);
    // The constants are dropped after the default is written, so that the new log level is the one
    // read when the copy fails.
    PlumoraData::testkit::forgetSharedConstants();
    testing_support::LogCapture capture;
    auto copy = PLRBugFormAttachmentPreview::textFileForURL(at("gone.ips"));
    EXPECT_EQ(copy, platform::URL::fileURL("/tmp/gone.txt"));
    EXPECT_TRUE(capture.contains("Error copying file: ")) << ::testing::PrintToString(capture.texts());
    EXPECT_TRUE(capture.contains("+[PLRBugFormAttachmentPreview textFileForURL:]"));
}

TEST_F(AttachmentPreviewTest, ALinkIsNotFollowedIntoTheCopy) {
    root().writeFile("/var/mobile/Library/secret.db", "private");
    // Writing this file creates the folder the link is placed in.
    root().writeFile(std::string(kFolder) + "/keep", "");
    ASSERT_TRUE(platform::files::createSymbolicLink(std::string(kFolder) + "/linked.log",
                                                    "/var/mobile/Library/secret.db")
                    .ok());
    auto copy = PLRBugFormAttachmentPreview::textFileForURL(at("linked.log"));
    EXPECT_EQ(copy, platform::URL::fileURL("/tmp/linked.txt"));
    // The caller still gets a location, but nothing is there: the contents of secret.db did not
    // reach /tmp.
    EXPECT_FALSE(platform::files::exists("/tmp/linked.txt"));
}

} // namespace
