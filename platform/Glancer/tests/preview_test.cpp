// What the preview framework says it can show: by the extension's content type for a file, by the
// item's own type for an item, and only for an existing regular file; tests change the table.
#include <Glancer/preview.h>

#include <testing/temp_device_root.h>

#include <foundation/type_identifiers.h>

#include <gtest/gtest.h>

namespace {

// An item whose type the test chooses; nullopt sends canPreviewItem back to the extension.
class TypedItem : public Glancer::PreviewItem {
public:
    TypedItem(platform::URL url, std::optional<std::string> type)
        : url_(std::move(url)), type_(std::move(type)) {}
    platform::URL previewItemURL() const override { return url_; }
    std::optional<std::string> previewItemContentType() const override { return type_; }

private:
    platform::URL url_;
    std::optional<std::string> type_;
};

class PreviewTest : public testing_support::TempDeviceRootFixture {
protected:
    void TearDown() override {
        // The table is shared by the whole process, so an edit made in one test would change the
        // answers in later ones.
        Glancer::PreviewSupport::reset();
        TempDeviceRootFixture::TearDown();
    }
    // The file is really written because a missing one is refused whatever its name; the contents
    // play no part in the answer.
    platform::URL file(const std::string &name) {
        root().writeFile("/tmp/" + name, "contents");
        return platform::URL::fileURL("/tmp/" + name);
    }
};

// False is reached in two ways: .log, .ips and .zip have types that are not previewable, while
// .unknown and a name without an extension have no type at all. "a.TXT" checks that case is
// ignored.
TEST_F(PreviewTest, FilesByTheirExtensionsContentType) {
    struct Case {
        const char *name;
        bool previewable;
    } cases[] = {{"a.txt", true},  {"a.TXT", true},      {"a.png", true},
                 {"a.pdf", true},  {"a.log", false},     {"a.ips", false},
                 {"a.zip", false}, {"a.unknown", false}, {"noextension", false}};
    for (const auto &c : cases)
        EXPECT_EQ(Glancer::PreviewController::canPreviewItem(file(c.name)), c.previewable) << c.name;
}

TEST_F(PreviewTest, MissingFilesAndFoldersAreNeverPreviewable) {
    EXPECT_FALSE(Glancer::PreviewController::canPreviewItem(platform::URL::fileURL("/tmp/missing.txt")));
    // Writing the inner file makes folder.txt a directory. Its extension is previewable, so only
    // the regular-file check can refuse it.
    root().writeFile("/tmp/folder.txt/inner", "x");
    EXPECT_FALSE(Glancer::PreviewController::canPreviewItem(platform::URL::fileURL("/tmp/folder.txt", true)));
    // The path ends in .txt, but a web address is not a file location.
    EXPECT_FALSE(Glancer::PreviewController::canPreviewItem(
        *platform::URL::fromString("https://example.invalid/a.txt")));
}

TEST_F(PreviewTest, AnItemsOwnTypeDecides) {
    auto log = file("a.log");
    // The same log file is accepted with a plain text type and refused below without one, so the
    // item's type makes the difference.
    EXPECT_TRUE(
        Glancer::PreviewController::canPreviewItem(TypedItem(log, std::string(platform::kTypePlainText))));
    EXPECT_FALSE(Glancer::PreviewController::canPreviewItem(
        TypedItem(file("a.txt"), std::string("public.zip-archive"))));
    EXPECT_FALSE(Glancer::PreviewController::canPreviewItem(TypedItem(log, std::nullopt))); // by extension
}

TEST_F(PreviewTest, TestsChangeTheTableAndResetRestoresIt) {
    auto text = file("a.txt");
    auto custom = file("a.custom");
    Glancer::PreviewSupport::setPreviewable(platform::kTypePlainText, false);
    // Mapping the extension is enough, as "public.png" is already previewable in the built-in
    // table.
    Glancer::PreviewSupport::setContentTypeForExtension("custom", std::string("public.png"));
    EXPECT_FALSE(Glancer::PreviewController::canPreviewItem(text));
    EXPECT_TRUE(Glancer::PreviewController::canPreviewItem(custom));
    // Reset has to work both ways: bring back the type that was removed and drop the extension
    // that was added.
    Glancer::PreviewSupport::reset();
    EXPECT_TRUE(Glancer::PreviewController::canPreviewItem(text));
    EXPECT_FALSE(Glancer::PreviewController::canPreviewItem(custom));
    EXPECT_EQ(Glancer::PreviewSupport::contentTypeForExtension("custom"), std::nullopt);
}

} // namespace
