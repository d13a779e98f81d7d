// Deleting from a mailbox list: one row by its swipe action, or the rows selected while editing.
// The rows go at once; a deletion the portal refuses reloads the list, so row and record come back.
#include "lists/PLRInboxItemsViewController.h"

#include "lists/PLRSplitPanes.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>

#include <dispatch/queue.h>

#include <algorithm>

namespace {

// The weak pointers come from weak_from_this, which is typed for the base controller, so the cast
// back is unchecked and fits only pointers taken from this class. An expired one gives null, and
// the callers then stop.
std::shared_ptr<PLRInboxItemsViewController> lock(const std::weak_ptr<Panelry::ViewController> &weak) {
    return std::static_pointer_cast<PLRInboxItemsViewController>(weak.lock());
}

} // namespace

// Paths outside the list are skipped, so the result can be shorter than paths, or empty: with 3
// items, rows 1 and 5 give one item.
std::vector<PLRMailboxItem>
PLRInboxItemsViewController::itemsAt(const std::vector<Panelry::IndexPath> &paths) const {
    std::vector<PLRMailboxItem> items;
    for (const auto &path : paths)
        if (path.row >= 0 && static_cast<size_t>(path.row) < sortedInboxItems_.size())
            items.push_back(sortedInboxItems_[static_cast<size_t>(path.row)]);
    return items;
}

void PLRInboxItemsViewController::destroyItemAtIndexPath(Panelry::IndexPath path) {
    auto items = itemsAt({path});
    if (items.empty())
        return;
    // The items are captured before the question, because a reload may reorder the rows while it
    // is open. The weak pointer keeps an open alert from holding the list alive.
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    confirmingStop([weakSelf, items, path] {
        auto list = lock(weakSelf);
        if (!list)
            return;
        list->removeDeletableItems(items, false);
        list->showEmptyDetailIfShowingOneOf({path});
    });
}

void PLRInboxItemsViewController::destroySelectedItems(Panelry::BarButtonItem *sender) {
    (void)sender;
    auto items = itemsAt(tableView()->indexPathsForSelectedRows());
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    confirmingStop([weakSelf, items] {
        auto list = lock(weakSelf);
        if (!list)
            return;
        list->showEmptyDetailIfShowingOneOf(list->removeDeletableItems(items, true));
        // Leaving the editing mode comes last; it also runs a reload that was put off while rows
        // were being selected.
        list->setEditing(false, true);
    });
}

std::vector<Panelry::IndexPath>
PLRInboxItemsViewController::removeDeletableItems(const std::vector<PLRMailboxItem> &items, bool inOneBatch) {
    std::vector<Panelry::IndexPath> paths;
    std::vector<std::shared_ptr<PLRFormResponse>> doomed;
    for (const auto &item : items) {
        auto response = std::dynamic_pointer_cast<PLRFormResponse>(item);
        if (!response || response->isCompleted())
            continue;
        // The same object is looked for, not an equal one; an item that a reload has dropped
        // meanwhile is passed over.
        auto at = std::find(sortedInboxItems_.begin(), sortedInboxItems_.end(), item);
        if (at == sortedInboxItems_.end())
            continue;
        // Rows are noted before anything is erased, so they all refer to the list the table still
        // shows: items at 1 and 3 give rows 1 and 3, whereas erasing inside this loop would turn
        // the 3 into a 2.
        paths.push_back({0, static_cast<int>(at - sortedInboxItems_.begin())});
        doomed.push_back(std::move(response));
    }
    std::sort(paths.begin(), paths.end());
    // numberOfRows reads this vector, so it has to shrink before the table deletes its rows, or
    // the two counts would disagree.
    for (const auto &response : doomed)
        sortedInboxItems_.erase(std::find(sortedInboxItems_.begin(), sortedInboxItems_.end(),
                                          std::static_pointer_cast<PLRDetailMailboxContent>(response)));
    if (!paths.empty()) {
        auto table = tableView();
        if (inOneBatch)
            table->beginUpdates();
        table->deleteRows(paths, Panelry::TableRowAnimation::Automatic);
        if (inOneBatch)
            table->endUpdates();
    }
    // The local vector still owns the responses here, after the list has let go of them.
    for (const auto &response : doomed)
        destroyFormResponse(response);
    return paths;
}

void PLRInboxItemsViewController::showEmptyDetailIfShowingOneOf(
    const std::vector<Panelry::IndexPath> &paths) {
    if (!PLRShowsTwoPanes(*this) || !currDetailIndexPath_)
        return;
    if (std::find(paths.begin(), paths.end(), *currDetailIndexPath_) == paths.end())
        return;
    if (auto board = storyboard())
        showDetailViewController(board->instantiateViewControllerWithIdentifier("PLREmptyStack"), nullptr);
}

void PLRInboxItemsViewController::destroyFormResponse(const std::shared_ptr<PLRFormResponse> &response) {
    auto data = PLRData::sharedInstance();
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    // A failure moves to the main queue before it touches the list, since it ends in a reload and
    // an alert. Success needs nothing more, as the row has already gone.
    auto deleted = [weakSelf](const std::optional<platform::Error> &error) {
        if (error)
            platform::Queue::main()->async([weakSelf] {
                if (auto list = lock(weakSelf))
                    list->deletionFailed();
            });
    };
    if (!isOutbox()) {
        data->deleteFormResponse(response, deleted);
        return;
    }
    // An upload still running would otherwise outlive its response.
    std::weak_ptr<PLRData> weakData = data;
    // The deletion starts only from the cancellation's callback. The closures own the response but
    // hold the data object weakly, so nothing is deleted if that object has gone.
    data->cancelBackgroundUploadOfFormResponse(response, [weakData, response, deleted] {
        platform::Queue::main()->async([weakData, response, deleted] {
            if (auto owner = weakData.lock())
                owner->deleteFormResponse(response, deleted);
        });
    });
}

// Outside the outbox the action runs before this method returns. In the outbox the method returns
// with the alert still up, and only the stop button runs the action, so callers must put
// everything that depends on the answer inside it.
void PLRInboxItemsViewController::confirmingStop(std::function<void()> then) {
    if (!isOutbox()) {
        then();
        return;
    }
    auto alert =
        Panelry::AlertController::make(PLRLocalizedString("STOP_UPLOAD_TITLE"),
                                       PLRLocalizedString("STOP_UPLOAD_MESSAGE"), Panelry::AlertStyle::Alert);
    alert->addAction(Panelry::AlertAction::make(PLRLocalizedString("STOP"),
                                                Panelry::AlertActionStyle::Destructive,
                                                [then](Panelry::AlertAction &) { then(); }));
    alert->addAction(
        Panelry::AlertAction::make(PLRLocalizedString("CANCEL"), Panelry::AlertActionStyle::Cancel));
    presentViewController(alert, true);
}

void PLRInboxItemsViewController::deletionFailed() {
    // The items are fetched anew, so a response that is still stored gets its row back before the
    // alert appears.
    reloadView();
    showProblem("DELETE_FAILED_TITLE", "DELETE_FAILED_MESSAGE");
}

void PLRInboxItemsViewController::resumeFailed() {
    showProblem("RESUME_FAILED_TITLE", "RESUME_FAILED_MESSAGE");
}

void PLRInboxItemsViewController::showProblem(const char *titleKey, const char *messageKey) {
    auto alert = Panelry::AlertController::make(PLRLocalizedString(titleKey), PLRLocalizedString(messageKey),
                                                Panelry::AlertStyle::Alert);
    alert->addAction(Panelry::AlertAction::make("OK", Panelry::AlertActionStyle::Default));
    presentViewController(alert, true);
}
