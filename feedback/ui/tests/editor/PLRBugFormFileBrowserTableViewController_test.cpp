// The file browser: a folder's visible entries read once, further browsers for sub-folders, and
// previews for the files that can be previewed (logs and reports through a text copy that goes
// when the preview ends).
#include "PLREditorChildFixture.h"

#include "editor/PLRBugFormFileBrowserTableViewController.h"

#include <Glancer/document_interaction.h>

#include <foundation/files.h>

namespace {

using plr_editor_child_test::PLREditorChildFixture;

// Shows the browser on a small folder tree written anew for each test, and follows a tap on a row
// to one of its results: a further browser pushed on the same navigation stack, a document
// preview, or nothing. Previews are picked up through the framework's current preview, which the
// tests end themselves to see what is cleaned up. The tests look rows up by file name, so they do
// not depend on the order of the listing.
constexpr const char *kFolder = "/var/mobile/Library/Caches/Gathered";

class FileBrowserTest : public PLREditorChildFixture {
protected:
    // The base class comes first, because the device root the files go into belongs to it. Writing
    // "sub/inner.txt" also creates the sub-folder.
    void SetUp() override {
        PLREditorChildFixture::SetUp();
        for (const char *name : {"a.log", "b.zip", "c.txt", ".hidden", "sub/inner.txt", "sub/.DS_Store"})
            root().writeFile(std::string(kFolder) + "/" + name, std::string("contents of ") + name);
    }
    // Shown previews are kept statically, so they are reset before the base fixture goes away.
    void TearDown() override {
        Glancer::DocumentInteractionController::resetShownPreviews();
        PLREditorChildFixture::TearDown();
    }
    // Replaces both browser and stack, so a second call within a test leaves the members pointing
    // at the new screen.
    std::shared_ptr<PLRBugFormFileBrowserTableViewController> open(const std::string &folder = kFolder) {
        browser = PLRBugFormFileBrowserTableViewController::make(platform::URL::fileURL(folder, true));
        stack = Panelry::NavigationController::make(browser);
        show(stack);
        return browser;
    }
    // The position in directoryList() is also the table row. An unknown name records a failure and
    // returns -1, but does not stop the test.
    int row(const std::string &name) const {
        const auto &list = browser->directoryList();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].lastPathComponent() == name)
                return static_cast<int>(i);
        ADD_FAILURE() << name << " not listed";
        return -1;
    }
    std::shared_ptr<PLRBugFormFileBrowserTableViewController> browser;
};

TEST_F(FileBrowserTest, ListsTheVisibleEntriesWithTheirLook) {
    open();
    EXPECT_EQ(browser->title(), "Gathered");
    ASSERT_EQ(browser->directoryList().size(), 4u); // ".hidden" is skipped
    auto table = browser->tableView();
    for (const char *name : {"a.log", "b.zip", "c.txt", "sub"}) {
        auto cell = table->cellForRow({0, row(name)});
        ASSERT_TRUE(cell) << name;
        EXPECT_EQ(cell->textLabel()->text(), name);
        EXPECT_EQ(cell->accessoryType(), Panelry::CellAccessory::DisclosureIndicator);
        auto image = cell->imageView()->image();
        // Files carry the icon whether or not they can be previewed, "b.zip" included; the folder
        // has no image, which reads as an empty name here.
        EXPECT_EQ(image ? image->name() : "", std::string(name) == "sub" ? "" : "velomar-drafts") << name;
    }
}

TEST_F(FileBrowserTest, AFolderOpensAFurtherBrowserAndBackReturns) {
    open();
    browser->tableView()->tapRow({0, row("sub")});
    ASSERT_TRUE(waitUntil([&] { return stack->viewControllers().size() == 2; }));
    auto inner =
        std::dynamic_pointer_cast<PLRBugFormFileBrowserTableViewController>(stack->topViewController());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->title(), "sub");
    // One entry, because ".DS_Store" is hidden in sub-folders too.
    ASSERT_EQ(inner->directoryList().size(), 1u);
    EXPECT_EQ(inner->directoryList()[0].lastPathComponent(), "inner.txt");
    EXPECT_TRUE(stack->tapBack());
    // Compares with the first browser itself, so going back must reveal the same instance.
    ASSERT_TRUE(waitUntil([&] { return stack->topViewController() == browser; }));
}

TEST_F(FileBrowserTest, ALogPreviewsThroughATextCopyThatGoesWhenThePreviewEnds) {
    open();
    int logRow = row("a.log");
    browser->tableView()->tapRow({0, logRow});
    auto preview = Glancer::DocumentInteractionController::currentPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->url(), platform::URL::fileURL("/tmp/a.txt"));
    EXPECT_EQ(root().readFile("/tmp/a.txt"), "contents of a.log");
    EXPECT_TRUE(preview->previewAnimated());
    // The preview is presented from the navigation controller, not from the browser inside it.
    EXPECT_EQ(preview->previewParent(), stack.get());
    // The tapped row travels with the preview as its annotation. any_cast throws if another type
    // was stored.
    EXPECT_EQ(std::any_cast<Panelry::IndexPath>(preview->annotation()), (Panelry::IndexPath{0, logRow}));
    EXPECT_EQ(preview->previewRect(), browser->tableView()->cellForRow({0, logRow})->imageView()->frame());

    // Ending the preview has to clear the row's selection and delete the copy in /tmp, while the
    // log in the browsed folder stays.
    ASSERT_TRUE(preview->endPreview());
    EXPECT_FALSE(browser->tableView()->indexPathForSelectedRow());
    EXPECT_FALSE(platform::files::exists("/tmp/a.txt"));
    EXPECT_TRUE(platform::files::exists(std::string(kFolder) + "/a.log"));
}

TEST_F(FileBrowserTest, OtherFilesPreviewThemselvesAndArchivesDoNothing) {
    open();
    browser->tableView()->tapRow({0, row("b.zip")});
    EXPECT_FALSE(Glancer::DocumentInteractionController::currentPreview());
    browser->tableView()->tapRow({0, row("c.txt")});
    auto preview = Glancer::DocumentInteractionController::currentPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->url(), platform::URL::fileURL(std::string(kFolder) + "/c.txt"));
    ASSERT_TRUE(preview->endPreview());
    // This preview showed the file itself, so the clean-up that deletes a text copy must not run
    // on its URL.
    EXPECT_TRUE(platform::files::exists(std::string(kFolder) + "/c.txt"));
}

// Neither a missing folder nor a path that names a file is an error to the user: both give an
// empty list and a table without rows.
TEST_F(FileBrowserTest, AnUnreadableFolderListsNothing) {
    open(std::string(kFolder) + "/missing");
    EXPECT_TRUE(browser->directoryList().empty());
    open(std::string(kFolder) + "/c.txt");
    EXPECT_TRUE(browser->directoryList().empty());
    EXPECT_EQ(browser->tableView()->numberOfRows(0), 0);
}

TEST_F(FileBrowserTest, IsDirectoryReadsTheResource) {
    EXPECT_TRUE(PLRBugFormFileBrowserTableViewController::isDirectory(platform::URL::fileURL(kFolder, true)));
    // Built without the directory flag, so the answer has to come from the disk and not from the
    // form of the URL. A path that does not exist counts as no directory.
    EXPECT_TRUE(PLRBugFormFileBrowserTableViewController::isDirectory(
        platform::URL::fileURL(std::string(kFolder) + "/sub")));
    EXPECT_FALSE(PLRBugFormFileBrowserTableViewController::isDirectory(
        platform::URL::fileURL(std::string(kFolder) + "/c.txt")));
    EXPECT_FALSE(PLRBugFormFileBrowserTableViewController::isDirectory(platform::URL::fileURL("/nowhere")));
}

} // namespace
