// Registers in the main storyboard the editor's child screens: the text answer editor, the choice
// picker, the file browser, with their cells.
//
// Scene identifiers (for the editor's segues and taps):
//   "PLRBugFormTextStack"    a navigation controller whose root is a PLRBugFormTextTableViewController
//                            (destination of "PLRBugFormTextPresentation")
//   "PLRBugFormDetailStack"  a navigation controller whose root is a PLRBugFormDetailTableViewController
//                            (destination of "PLRBugFormDetailPresentation")
//   "PLRBugFormFileBrowser"  a PLRBugFormFileBrowserTableViewController with no folder yet; the editor
//                            makes browsers for a folder with PLRBugFormFileBrowserTableViewController::make
// Cells: the question cell prototype "BugFormDetailCell" (PLRMakeQuestionCell) and the attachment
// cell "AttachmentCell" (PLRMakeAttachmentCell), for the editor's table to register.
#pragma once

#include <Panelry/table_view.h>
#include <Panelry/view_controller.h>

inline constexpr const char *PLRBugFormTextStackScene = "PLRBugFormTextStack";
inline constexpr const char *PLRBugFormDetailStackScene = "PLRBugFormDetailStack";
inline constexpr const char *PLRBugFormFileBrowserScene = "PLRBugFormFileBrowser";
inline constexpr const char *PLRQuestionCellIdentifier = "BugFormDetailCell";
inline constexpr const char *PLRAttachmentCellIdentifier = "AttachmentCell";

void PLRRegisterEditorChildScenes(Panelry::Storyboard &storyboard);

// The editor's prototype cells, by reuse identifier (for TableView::registerCell).
Panelry::CellRef PLRMakeQuestionCell(const std::string &reuseIdentifier);
Panelry::CellRef PLRMakeAttachmentCell(const std::string &reuseIdentifier);
// Registers both cells on the editor's table.
void PLRRegisterEditorCells(Panelry::TableView &tableView);
