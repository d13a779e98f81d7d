// The editor's attachment rows with a fake extension: gathering and its failure note, the desktop
// row, previews and the folder browser, removal, and the picture and video picker.
#include "editor_fixture.h"

#include "common/PLRVDetailViewController.h"
#include "editor/PLRAttachmentTableCell.h"
#include "editor/PLRBugFormFileBrowserTableViewController.h"
#include "editor/PLRImagePickerController.h"

#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/catalogue_files.h>

#include <Panelry/image_picker.h>

#include <foundation/files.h>

using plr_editor_test::EditorFixture;

namespace {

// Drives the attachment section of a new report: files come from a scripted fake extension, the
// editor gathers them, and the tests follow the row's state, its cell, the files on disk and the
// screens opened from it. Attachments are section 2 of the table, and a row there has the same
// index in the collector's list. Gathering and presenting finish later, so the tests wait for a
// state or a screen before they go on. A failed gathering also leaves a note in the answer to
// question 408, read through whyOptOut(). The function here makes one scripted file of 64 bytes.
SDQFakeItem item(std::string name) {
    SDQFakeItem made;
    made.name = std::move(name);
    made.size = 64;
    return made;
}

class EditorAttachmentsTest : public EditorFixture {
protected:
    // A new report whose system-logs row gathers through the fake extension.
    void openWithFake(std::vector<SDQFakeItem> items) {
        // The extension and its files are set up before the report opens. An empty list makes the
        // gathering fail, which the retry test relies on.
        useFakeExtensionFor(903);
        scriptFake(std::move(items));
        openNewReport();
    }
    PLRAttachmentRef row(size_t index) { return editor->attachmentCollector()->attachments().at(index); }
    void gatherFirstRow() {
        // Holds the attachment itself, so the wait watches the same object even if the collector's
        // list changes.
        auto first = row(0);
        editor->gatherAttachmentsForIndexPath(Panelry::IndexPath{2, 0});
        // Either end state stops the wait, so the helper serves the failure tests as well; the
        // caller checks which one was reached.
        ASSERT_TRUE(waitUntil([&] {
            return first->gatherState == PLRGatherState::Gathered ||
                   first->gatherState == PLRGatherState::Failed;
        }));
        driver.pump();
    }
    // Asks the editor for the cell anew, so call it again after a state change instead of keeping
    // an earlier cell.
    std::shared_ptr<PLRAttachmentTableCell> cell(int row) {
        return std::dynamic_pointer_cast<PLRAttachmentTableCell>(editor->cellForRow(*table(), {2, row}));
    }
    // Gathers a report and taps its row: the preview shown.
    std::shared_ptr<Glancer::DocumentInteractionController> previewGatheredReport() {
        // A single crash report, a type the editor can preview. The result is null if no preview
        // came up, so callers assert it first.
        openWithFake({item("crash.ips")});
        gatherFirstRow();
        table()->tapRow({2, 0});
        driver.pump();
        return Glancer::DocumentInteractionController::currentPreview();
    }
    platform::Value::Array whyOptOut() { return answer(408)->values().value_or(platform::Value::Array{}); }
};

TEST_F(EditorAttachmentsTest, ASuccessfulGatheringShowsADisclosureAndAddsNoNote) {
    openWithFake({item("sysdiagnose_1.tar.gz")});
    EXPECT_TRUE(cell(0)->gatherFunction());
    gatherFirstRow();
    EXPECT_EQ(row(0)->gatherState, PLRGatherState::Gathered);
    EXPECT_EQ(cell(0)->accessoryType(), Panelry::CellAccessory::DisclosureIndicator);
    EXPECT_TRUE(whyOptOut().empty());
    EXPECT_FALSE(alert());
}

TEST_F(EditorAttachmentsTest, EachFailureAlertsAndAppendsOneNoteAndARetryWorks) {
    openNewReport(); // the system logs' extension does not exist on the device
    answer(408)->setValues(platform::Value(platform::Value::Array{"Earlier note"}));
    // The second round starts from the Failed state and must behave like the first: an alert and
    // one more note.
    for (int attempt = 0; attempt < 2; ++attempt) {
        gatherFirstRow();
        EXPECT_EQ(row(0)->gatherState, PLRGatherState::Failed);
        ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
        EXPECT_EQ(alert()->alertTitle(), "FAILED_TO_GATHER");
        choose("OK");
    }
    const std::string note = "The System logs diagnostic found no files to gather.";
    // Notes are appended, never merged: the participant's own text stays first, and two failures
    // leave two equal entries.
    EXPECT_EQ(whyOptOut(), (platform::Value::Array{"Earlier note", note, note}));
    EXPECT_EQ(table()->numberOfRows(1), 0); // the note's question stays hidden
}

TEST_F(EditorAttachmentsTest, AFailedRowGathersAgainFromItsButton) {
    openWithFake({});
    gatherFirstRow();
    ASSERT_EQ(row(0)->gatherState, PLRGatherState::Failed);
    // The failure alert has to be closed before the row is used again.
    choose("OK");
    ASSERT_TRUE(cell(0)->gatherFunction());
    // Gives the extension a file this time, so that the same row can go from Failed to Gathered.
    scriptFake({item("sysdiagnose_2.tar.gz")});
    auto first = row(0);
    cell(0)->gather();
    ASSERT_TRUE(waitUntil([&] { return first->gatherState == PLRGatherState::Gathered; }));
    // The one note is from the first failure; the successful retry adds none and removes none.
    EXPECT_EQ(whyOptOut().size(), 1u);
}

TEST_F(EditorAttachmentsTest, ADesktopRowOnlyExplains) {
    editFixtures([](testing_portal::FixtureSet &fixtures) {
        auto &predicates = *fixtures.project(101)->find("technology")->find("file_predicates")->asArray();
        auto &matcher =
            *(*predicates[2].find("file_predicate_file_matchers")->asArray())[0].find("file_matcher");
        // Swapping the device's plugin key for the other one turns the first attachment row into a
        // Desktop row, which cannot be gathered here.
        matcher.erase("velomar_plr_plugin");
        matcher.set("plr_plugin", platform::Value("sysdiagnose"));
    });
    openNewReport();
    ASSERT_EQ(row(0)->attachmentType, PLRAttachmentType::Desktop);
    // With no gather function the cell offers no button, so a tap can only raise the explanation
    // and the state stays NotGathered.
    EXPECT_FALSE(cell(0)->gatherFunction());
    table()->tapRow({2, 0});
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->alertTitle(), "GATHER_ON_KESTRUM");
    EXPECT_EQ(row(0)->gatherState, PLRGatherState::NotGathered);
}

// A matcher the portal sent with an unusable "id" keeps its row, shown as failed with nothing to
// tap, so the participant sees that those files cannot come with the report.
TEST_F(EditorAttachmentsTest, ARefusedFileMatcherShowsItsRowAsFailed) {
    editFixtures([](testing_portal::FixtureSet &fixtures) {
        auto &predicates = *fixtures.project(101)->find("technology")->find("file_predicates")->asArray();
        auto &matcher =
            *(*predicates[2].find("file_predicate_file_matchers")->asArray())[0].find("file_matcher");
        // An id with path separators cannot be used, so the requirement is refused and its row is
        // Failed from the start, without any gathering.
        matcher.set("id", platform::Value("1/../x"));
    });
    openNewReport();
    ASSERT_TRUE(row(0)->requirement && row(0)->requirement->isRefused());
    EXPECT_EQ(row(0)->gatherState, PLRGatherState::Failed);
    auto shown = cell(0);
    // Unlike a row whose gathering failed, this one offers no retry: the label takes the place of
    // the button.
    EXPECT_FALSE(shown->gatherFunction());
    EXPECT_EQ(shown->accessoryView(), shown->failedLabel());
    const std::string screen = driver.dump();
    EXPECT_NE(screen.find("Label \"GATHER_FAILED\""), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Button \"GATHER\""), std::string::npos) << screen;
    // The refused row still counts as unmet, so the collector does not treat the report as
    // complete.
    EXPECT_TRUE(editor->attachmentCollector()->hasUnmetRequirementAttachments());
}

TEST_F(EditorAttachmentsTest, AReportPreviewsThroughATextCopyThatGoesWithThePreview) {
    auto preview = previewGatheredReport();
    ASSERT_TRUE(preview);
    // The gathered crash.ips is shown through a copy named crash.txt.
    EXPECT_EQ(preview->url().lastPathComponent(), "crash.txt");
    auto copy = preview->url().filePath().value_or("");
    EXPECT_TRUE(platform::files::exists(copy));
    EXPECT_EQ(editor->docController(), preview);
    // Ending the preview must both delete the copy and make the editor let go of the controller.
    ASSERT_TRUE(preview->endPreview());
    EXPECT_FALSE(platform::files::exists(copy));
    EXPECT_FALSE(editor->docController());
}

TEST_F(EditorAttachmentsTest, TextCopiesGoWhenTheEditorCloses) {
    auto preview = previewGatheredReport();
    ASSERT_TRUE(preview);
    auto copy = preview->url().filePath().value_or("");
    // The attachment goes first and the preview is never ended, so by the time the editor has
    // closed the copy must be gone even without its row.
    editor->attachmentCollector()->removeAttachment(row(0));
    editor->dismiss();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_FALSE(platform::files::exists(copy));
}

TEST_F(EditorAttachmentsTest, AnArchiveIsNotPreviewed) {
    openWithFake({item("sysdiagnose_1.zip")});
    gatherFirstRow();
    table()->tapRow({2, 0});
    // The archive was gathered, but the tap must open neither a preview nor a document controller.
    driver.pump();
    EXPECT_FALSE(Glancer::DocumentInteractionController::currentPreview());
    EXPECT_FALSE(editor->docController());
}

TEST_F(EditorAttachmentsTest, AGatheredFolderOpensTheBrowser) {
    // Two files arrive as one attachment whose URL is a folder, while a single file is attached
    // directly; the folder is what leads to the browser.
    openWithFake({item("sysdiagnose_a.tar.gz"), item("sysdiagnose_b.tar.gz")});
    gatherFirstRow();
    ASSERT_TRUE(PLRBugFormFileBrowserTableViewController::isDirectory(*row(0)->fileURL));
    table()->tapRow({2, 0});
    driver.pump();
    auto browser = std::dynamic_pointer_cast<PLRBugFormFileBrowserTableViewController>(childScreen());
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->rootURL(), *row(0)->fileURL);
}

TEST_F(EditorAttachmentsTest, DeletingAGatheredFileResetsItsRow) {
    openWithFake({item("sysdiagnose_1.tar.gz")});
    gatherFirstRow();
    // Kept before the deletion, because the attachment loses its URL with the file.
    auto file = row(0)->fileURL->filePath().value_or("");
    ASSERT_TRUE(editor->canEditRow(*table(), {2, 0}));
    EXPECT_FALSE(editor->canEditRow(*table(), {2, 1})); // the add row has no file
    EXPECT_FALSE(editor->canEditRow(*table(), {0, 0}));
    editor->commitEditingStyle(*table(), Panelry::CellEditingStyle::Delete, {2, 0});
    EXPECT_FALSE(platform::files::exists(file));
    EXPECT_EQ(row(0)->gatherState, PLRGatherState::NotGathered);
    EXPECT_FALSE(row(0)->fileURL);
    // The row belongs to a requirement, so it stays and can be gathered again; together with the
    // add row that makes 2.
    EXPECT_EQ(table()->numberOfRows(2), 2);
    EXPECT_FALSE(table()->isEditing());
}

TEST_F(EditorAttachmentsTest, DeletingAFileDuringItsPreviewShowsTheEmptyPane) {
    ASSERT_TRUE(previewGatheredReport());
    ASSERT_TRUE(editor->docController());
    // The file being shown goes away under its preview, so the editor must drop the preview and
    // fill the child pane with the empty screen.
    editor->commitEditingStyle(*table(), Panelry::CellEditingStyle::Delete, {2, 0});
    driver.pump();
    EXPECT_FALSE(editor->docController());
    EXPECT_TRUE(std::dynamic_pointer_cast<PLREmptyViewController>(childScreen()));
}

TEST_F(EditorAttachmentsTest, ThePickerAddsAPictureOrAVideoAndCancelAddsNothing) {
    openNewReport();
    // Searched for again before each use, since an added attachment can move the add row; -1 means
    // there is none.
    auto addRow = [&] {
        const auto &rows = editor->attachmentCollector()->attachments();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->attachmentType == PLRAttachmentType::Add)
                return static_cast<int>(i);
        return -1;
    };
    // Null while nothing is presented, which is how the waits below see that the picker has
    // closed.
    auto picker = [&] {
        return std::dynamic_pointer_cast<PLRImagePickerController>(stack->presentedViewController());
    };
    auto rows = editor->attachmentCollector()->attachments().size();

    editor->didSelectRow(*table(), {2, addRow()});
    ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
    driver.pump();
    EXPECT_EQ(picker()->sourceType(), 0);
    EXPECT_EQ(picker()->mediaTypes(), Panelry::availableMediaTypesForSourceType(0));
    picker()->cancel();
    // The picker must be gone before the add row is chosen again, or the next wait would find the
    // old one.
    ASSERT_TRUE(waitUntil([&] { return !picker(); }));
    driver.pump();
    EXPECT_EQ(editor->attachmentCollector()->attachments().size(), rows);

    editor->didSelectRow(*table(), {2, addRow()});
    ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
    driver.pump();
    Panelry::pickImage(*picker(), platform::Data{0x89, 'P', 'N', 'G'});
    // Waits for both the new attachment and the closed picker, since either may come first.
    ASSERT_TRUE(waitUntil(
        [&] { return editor->attachmentCollector()->attachments().size() == rows + 1 && !picker(); }));
    driver.pump();

    // The clip has to exist under the test's root before it is picked, because the pick passes
    // only its path.
    root().writeFile("/tmp/clip.mov", "movie");
    editor->didSelectRow(*table(), {2, addRow()});
    ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
    driver.pump();
    Panelry::pickMovie(*picker(), platform::URL::fileURL("/tmp/clip.mov"));
    ASSERT_TRUE(waitUntil(
        [&] { return editor->attachmentCollector()->attachments().size() == rows + 2 && !picker(); }));

    // Deleting the picture removes its row.
    int pictureRow = -1;
    // The picture's place is looked up after both additions, when the indices are final.
    for (size_t i = 0; i < editor->attachmentCollector()->attachments().size(); ++i)
        if (row(i)->attachmentType == PLRAttachmentType::Image)
            pictureRow = static_cast<int>(i);
    ASSERT_GE(pictureRow, 0);
    editor->commitEditingStyle(*table(), Panelry::CellEditingStyle::Delete, {2, pictureRow});
    // A picked picture has no requirement behind it, so its row goes with the file: rows + 2
    // becomes rows + 1, in the collector and in the table alike.
    EXPECT_EQ(editor->attachmentCollector()->attachments().size(), rows + 1);
    EXPECT_EQ(table()->numberOfRows(2), static_cast<int>(rows + 1));
}

} // namespace
