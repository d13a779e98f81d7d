/*
 * Shows one folder as a table and previews the files in it. viewDidLoad reads the folder once into
 * directoryList_, whose order gives the row numbers. Tapping a folder pushes another browser
 * rooted there; tapping a file that can be previewed opens it through a document controller,
 * directly or as a text copy. The row's index path travels with that controller as its annotation,
 * and the delegate callbacks read it back to find the image view to present from, the row to
 * deselect and the copy to delete.
 */
#include "editor/PLRBugFormFileBrowserTableViewController.h"

#include "common/PLRImages.h"
#include "editor/PLRBugFormAttachmentPreview.h"

#include <Panelry/containers.h>

#include <foundation/files.h>

// Creates the browser under shared ownership, which shared_from_this needs when the browser
// becomes a preview's delegate.
std::shared_ptr<PLRBugFormFileBrowserTableViewController>
PLRBugFormFileBrowserTableViewController::make(platform::URL rootURL) {
    return std::make_shared<PLRBugFormFileBrowserTableViewController>(std::move(rootURL));
}

PLRBugFormFileBrowserTableViewController::PLRBugFormFileBrowserTableViewController(platform::URL rootURL)
    : rootURL_(std::move(rootURL)) {}

// Answers false as well when the location has no file path or its attributes cannot be read; such
// an entry is then treated as a file.
bool PLRBugFormFileBrowserTableViewController::isDirectory(const platform::URL &url) {
    auto path = url.filePath();
    if (!path)
        return false;
    auto attributes = platform::files::attributes(*path);
    return attributes && attributes->type == platform::files::FileType::Folder;
}

void PLRBugFormFileBrowserTableViewController::viewDidLoad() {
    Panelry::TableViewController::viewDidLoad();
    setTitle(rootURL_.lastPathComponent());
    // Emptied first so that loading the view again does not list entries twice. If the folder
    // cannot be read the list stays empty and the table has no rows.
    directoryList_.clear();
    if (auto path = rootURL_.filePath())
        if (auto names = platform::files::listFolder(*path, true))
            for (const auto &name : *names)
                directoryList_.push_back(rootURL_.appendingPathComponent(name));
    // Registered so that the dequeue in cellForRow can create a cell when there is none to reuse.
    tableView()->registerCell(kCellIdentifier, [](const std::string &identifier) {
        return std::make_shared<Panelry::TableViewCell>(Panelry::TableViewCellStyle::Default, identifier);
    });
}

int PLRBugFormFileBrowserTableViewController::numberOfRows(Panelry::TableView &, int) {
    return static_cast<int>(directoryList_.size());
}

Panelry::CellRef PLRBugFormFileBrowserTableViewController::cellForRow(Panelry::TableView &tableView,
                                                                      Panelry::IndexPath path) {
    auto cell = tableView.dequeueReusableCell(kCellIdentifier, path);
    const platform::URL &entry = directoryList_.at(static_cast<size_t>(path.row));
    cell->textLabel()->setText(entry.lastPathComponent());
    cell->setAccessoryType(Panelry::CellAccessory::DisclosureIndicator);
    // The image is set for folders too, as null, because a reused cell may still show a file's
    // icon.
    cell->imageView()->setImage(isDirectory(entry) ? nullptr : PLRImageNamed("velomar-drafts"));
    return cell;
}

void PLRBugFormFileBrowserTableViewController::didSelectRow(Panelry::TableView &, Panelry::IndexPath path) {
    if (path.row < 0 || static_cast<size_t>(path.row) >= directoryList_.size())
        return;
    const platform::URL &entry = directoryList_[static_cast<size_t>(path.row)];
    if (isDirectory(entry)) {
        // Each level is a controller of its own, so going back returns to the parent folder's
        // list. Without a navigation stack the tap has no effect.
        if (auto *stack = navigationController())
            stack->pushViewController(make(entry), true);
        return;
    }
    if (!PLRBugFormAttachmentPreview::canPreviewItem(entry))
        return;
    // Reports and logs are shown through a temporary text copy; other files open from where they
    // are.
    platform::URL shown = PLRBugFormAttachmentPreview::previewsAsText(entry)
                              ? PLRBugFormAttachmentPreview::textFileForURL(entry)
                              : entry;
    // The shown preview keeps its controller; the browser keeps none.
    auto controller = Glancer::DocumentInteractionController::interactionControllerWithURL(shown);
    controller->setDelegate(
        std::dynamic_pointer_cast<Glancer::DocumentInteractionControllerDelegate>(shared_from_this()));
    // Set before presenting, because the callbacks that place the preview look up the row through
    // it.
    controller->setAnnotation(path);
    controller->presentPreviewAnimated(true);
}

// The pointer form of any_cast gives null for an empty or foreign annotation instead of throwing,
// and the callbacks then treat the row as unknown.
std::optional<Panelry::IndexPath> PLRBugFormFileBrowserTableViewController::annotatedPath(
    const Glancer::DocumentInteractionController &controller) const {
    if (const auto *path = std::any_cast<Panelry::IndexPath>(&controller.annotation()))
        return *path;
    return std::nullopt;
}

Panelry::ViewControllerRef
PLRBugFormFileBrowserTableViewController::documentInteractionControllerViewControllerForPreview(
    Glancer::DocumentInteractionController &) {
    auto *stack = navigationController();
    return stack ? stack->shared_from_this() : nullptr;
}

// Undoes what didSelectRow set up: the row's selection and, for a report or log, the temporary
// copy.
void PLRBugFormFileBrowserTableViewController::documentInteractionControllerDidEndPreview(
    Glancer::DocumentInteractionController &controller) {
    auto path = annotatedPath(controller);
    if (!path)
        return;
    tableView()->deselectRow(*path, true);
    // A text copy serves one preview only.
    size_t row = static_cast<size_t>(path->row);
    // The test looks at the row's original entry, because the copy ends in "txt" and would not
    // count as text-previewed itself. The controller's location is the copy, so the gathered file
    // stays in place.
    if (row < directoryList_.size() && PLRBugFormAttachmentPreview::previewsAsText(directoryList_[row]))
        PLRBugFormAttachmentPreview::removeTextFile(controller.url());
}

// Uses the same image view as the callback below; if that gives no view, the rectangle is empty.
Panelry::Rect PLRBugFormFileBrowserTableViewController::documentInteractionControllerRectForPreview(
    Glancer::DocumentInteractionController &controller) {
    auto view = documentInteractionControllerViewForPreview(controller);
    return view ? view->frame() : Panelry::Rect{};
}

// Gives null when the annotation holds no row or the table has no cell for it at the moment, such
// as a row scrolled out of sight.
Panelry::ViewRef PLRBugFormFileBrowserTableViewController::documentInteractionControllerViewForPreview(
    Glancer::DocumentInteractionController &controller) {
    auto path = annotatedPath(controller);
    auto cell = path ? tableView()->cellForRow(*path) : nullptr;
    return cell ? cell->imageView() : nullptr;
}
