/*
 * Supplies factory functions for the editor's child screens and cells: the storyboard gets one for
 * each scene identifier, the table one for each cell identifier. The text and detail screens come
 * wrapped in a navigation controller, while the file browser is handed over bare. The table must
 * have its cells registered before it asks for them by identifier.
 */
#include "editor/PLREditorChildScenes.h"

#include "editor/PLRAttachmentTableCell.h"
#include "editor/PLRBugFormDetailTableViewController.h"
#include "editor/PLRBugFormFileBrowserTableViewController.h"
#include "editor/PLRBugFormTextTableViewController.h"
#include "editor/PLRQuestionTableCell.h"

#include <Panelry/containers.h>

#include <foundation/files.h>

namespace {

Panelry::ViewControllerRef makeTextStack() {
    auto editor = std::make_shared<PLRBugFormTextTableViewController>();
    // The editor's own navigation item holds the button, so a strong capture in the button's
    // action would form a cycle and keep the editor alive. With the weak one, a press after the
    // editor is gone does nothing.
    std::weak_ptr<PLRBugFormTextTableViewController> weak = editor;
    editor->navigationItem().setRightBarButtonItem(Panelry::BarButtonItem::withSystemItem(
        Panelry::SystemItem::Done, [weak](Panelry::BarButtonItem &sender) {
            if (auto controller = weak.lock())
                controller->didPressDone(&sender);
        }));
    return Panelry::NavigationController::make(editor);
}

Panelry::ViewControllerRef makeDetailStack() {
    return Panelry::NavigationController::make(std::make_shared<PLRBugFormDetailTableViewController>());
}

Panelry::ViewControllerRef makeFileBrowser() {
    // The scene's browser starts on the temporary folder.
    return PLRBugFormFileBrowserTableViewController::make(
        platform::URL::fileURL(platform::files::temporaryFolder(), true));
}

} // namespace

void PLRRegisterEditorChildScenes(Panelry::Storyboard &storyboard) {
    storyboard.registerScene(PLRBugFormTextStackScene, makeTextStack);
    storyboard.registerScene(PLRBugFormDetailStackScene, makeDetailStack);
    storyboard.registerScene(PLRBugFormFileBrowserScene, makeFileBrowser);
}

Panelry::CellRef PLRMakeQuestionCell(const std::string &reuseIdentifier) {
    return PLRQuestionTableCell::makePrototype(reuseIdentifier);
}

Panelry::CellRef PLRMakeAttachmentCell(const std::string &reuseIdentifier) {
    return std::make_shared<PLRAttachmentTableCell>(Panelry::TableViewCellStyle::Default, reuseIdentifier);
}

void PLRRegisterEditorCells(Panelry::TableView &tableView) {
    tableView.registerCell(PLRQuestionCellIdentifier, PLRMakeQuestionCell);
    tableView.registerCell(PLRAttachmentCellIdentifier, PLRMakeAttachmentCell);
}
