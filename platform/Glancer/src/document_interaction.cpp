/*
 * Runs a preview from request to end. presentPreviewAnimated checks the file, asks the delegate
 * for a parent, then sets shown_ and adds the controller to a process-wide list of strong
 * pointers; endPreview undoes both and tells the delegate. The flag blocks a second show and the
 * list keeps the controller alive, so the two have to change together. Showing and ending require
 * the main thread, and the list has no lock of its own.
 */
#include <Glancer/document_interaction.h>
#include <Glancer/preview.h>

#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>

#include <algorithm>

namespace Glancer {
namespace {

// The system holds a shown preview, and so its controller, until the preview ends.
std::vector<std::shared_ptr<DocumentInteractionController>> &shown() {
    static std::vector<std::shared_ptr<DocumentInteractionController>> list;
    return list;
}

} // namespace

std::shared_ptr<DocumentInteractionController>
DocumentInteractionController::interactionControllerWithURL(const platform::URL &url) {
    return std::make_shared<DocumentInteractionController>(url);
}

DocumentInteractionController::DocumentInteractionController(const platform::URL &url)
    : url_(url), document_(url.absoluteString()) {}

bool DocumentInteractionController::presentPreviewAnimated(bool animated) {
    Panelry::requireMainThread("-[DocumentInteractionController presentPreviewAnimated:]");
    auto delegate = delegate_.lock();
    // shown_ is tested first, so a repeated call returns before the file is examined or the
    // delegate is asked.
    if (shown_ || !delegate || !PreviewController::canPreviewItem(url_))
        return false;
    auto parent = delegate->documentInteractionControllerViewControllerForPreview(*this);
    if (!parent)
        return false;
    // No member changes before this point, so a refused call leaves the previous preview's values
    // readable.
    shown_ = true;
    animated_ = animated;
    parent_ = parent;
    rect_ = delegate->documentInteractionControllerRectForPreview(*this);
    (void)delegate->documentInteractionControllerViewForPreview(*this);
    document_.presentPreview(animated);
    shown().push_back(shared_from_this());
    Panelry::events::record("preview", "show " + url_.lastPathComponent());
    return true;
}

bool DocumentInteractionController::endPreview() {
    Panelry::requireMainThread("-[DocumentInteractionController endPreview]");
    if (!shown_)
        return false;
    // Cleared before the delegate is told, so an endPreview made from inside its did-end call
    // returns false instead of telling it twice.
    shown_ = false;
    // Held until the delegate has been told, as the system does.
    auto self = shared_from_this();
    auto &list = shown();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    Panelry::events::record("preview", "end " + url_.lastPathComponent());
    if (auto delegate = delegate_.lock())
        delegate->documentInteractionControllerDidEndPreview(*this);
    return true;
}

std::vector<std::shared_ptr<DocumentInteractionController>> DocumentInteractionController::shownPreviews() {
    return shown();
}

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::currentPreview() {
    return shown().empty() ? nullptr : shown().back();
}

void DocumentInteractionController::resetShownPreviews() {
    // A controller still held elsewhere must lose its flag too, or it could not be shown again.
    for (auto &controller : shown())
        controller->shown_ = false;
    shown().clear();
}

} // namespace Glancer
