/*
 * Shows one mailbox's items as a table and acts on taps, swipes and the toolbar button. reloadView
 * fetches the sorted items, which the row methods then read by index; data notifications either
 * call it or set needsUpdate_ for later. A tap outside the outbox goes through a segue, where
 * prepareForSegue hands over the item and notes its path, while an outbox tap goes to
 * actOnOutboxTap. The inbox has to be set before the view loads, because observeData picks its
 * observers by mailbox type.
 */
#include "lists/PLRInboxItemsViewController.h"

#include "common/PLRApplicationShell.h"
#include "common/PLRVDetailViewController.h"
#include "lists/PLRInboxItemCell.h"
#include "lists/PLRMailboxDates.h"
#include "lists/PLROutboxItemCell.h"

#include <PlumoraData/announcement.h>
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/network_activity.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>

#include <dispatch/queue.h>

#include <algorithm>

namespace {

constexpr double kEstimatedRowHeight = 60;
constexpr double kAutomaticRowHeight = -1;

// Gives null for an item of another kind, such as an announcement.
std::shared_ptr<PLRFormResponse> asResponse(const PLRMailboxItem &item) {
    return std::dynamic_pointer_cast<PLRFormResponse>(item);
}

} // namespace

PLRInboxItemsViewController::PLRInboxItemsViewController() = default;

void PLRInboxItemsViewController::viewDidLoad() {
    PLRTableViewControler::viewDidLoad();
    auto table = tableView();
    // The cell factories must have been added by now; the scene registration does so right after
    // making the controller.
    prototypeCells_.registerOn(*table);
    table->setEstimatedRowHeight(kEstimatedRowHeight);
    table->setRowHeight(kAutomaticRowHeight);
    table->setAllowsMultipleSelectionDuringEditing(true);
    observeData();
}

void PLRInboxItemsViewController::observeData() {
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    // The observers hold the list weakly, so a notification that comes after it has gone does
    // nothing. The returned pointer keeps the list alive for the length of one call.
    auto self = [weakSelf] { return std::static_pointer_cast<PLRInboxItemsViewController>(weakSelf.lock()); };
    auto main = platform::Queue::main();
    if (isDrafts())
        defaultCenterObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            PLRNetworkActivityBurstDidEnd, nullptr,
            [self](const platform::Notification &) {
                // Drafts catch up here on a reload that the local-data observer below put off
                // while the network was active.
                if (auto list = self(); list && list->needsUpdate_)
                    list->reloadView();
            },
            main);
    auto &center = PLRData::sharedInstance()->notificationCenter();
    plrDataObservers_.push_back(center.addObserver(
        PLRFormResponseUploadStatusChangeNotification, nullptr,
        [self](const platform::Notification &) {
            if (auto list = self())
                list->reloadView();
        },
        main));
    plrDataObservers_.push_back(center.addObserver(
        PLRLocalDataDidChangeNotification, nullptr,
        [self](const platform::Notification &) {
            auto list = self();
            if (!list)
                return;
            // The flag records only that something changed, so several postponed changes cost one
            // reload. Leaving the editing mode makes up for it, and so does the next appearance of
            // the view.
            if (list->isEditing() || PLRNetworkActivityIndicator::isActive())
                list->needsUpdate_ = true;
            else
                list->reloadView();
        },
        main));
}

void PLRInboxItemsViewController::reloadView() {
    // The vector is replaced before reloadData, since the table takes its row count and cells from
    // it. Without an inbox both the list and the title become empty. Clearing the flag at the end
    // settles any postponed reload.
    sortedInboxItems_ =
        inbox_ ? inbox_->inboxItemsForProject(project_, sortDescriptors_) : std::vector<PLRMailboxItem>{};
    const std::string title = inbox_ ? inbox_->displayText() : std::string();
    setTitle(title);
    navigationItem().setTitle(title);
    tableView()->reloadData();
    needsUpdate_ = false;
}

void PLRInboxItemsViewController::viewWillAppear(bool animated) {
    PLRTableViewControler::viewWillAppear(animated);
    reloadView();
    // The button is kept in a member and keeps its action, so a strong capture here would form a
    // cycle that never frees the list.
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    auto action = [weakSelf](Panelry::BarButtonItem &sender) {
        if (auto list = std::static_pointer_cast<PLRInboxItemsViewController>(weakSelf.lock()))
            list->destroySelectedItems(&sender);
    };
    if (isDrafts()) {
        navigationItem().setRightBarButtonItem(editButtonItem());
        destructiveBarButtonItem_ =
            Panelry::BarButtonItem::withSystemItem(Panelry::SystemItem::Trash, action);
    } else {
        destructiveBarButtonItem_ = Panelry::BarButtonItem::withSystemItem(Panelry::SystemItem::Stop, action);
    }
    setToolbarItems({Panelry::BarButtonItem::withSystemItem(Panelry::SystemItem::FlexibleSpace, {}),
                     destructiveBarButtonItem_});
    // The toolbar follows the table's editing state, so coming back to the list in the middle of
    // an edit keeps the button in reach.
    if (auto *nav = navigationController())
        nav->setToolbarHidden(!tableView()->isEditing(), animated);
}

void PLRInboxItemsViewController::setEditing(bool editing, bool animated) {
    PLRTableViewControler::setEditing(editing, animated);
    if (auto *nav = navigationController())
        nav->setToolbarHidden(!editing, animated);
    // On entry the button takes its state from the current selection, so it is disabled while no
    // row is selected. On leaving, a reload held back during the edit runs now.
    if (editing)
        updateDestructiveButton();
    else if (needsUpdate_)
        reloadView();
}

Panelry::CellRef PLRInboxItemsViewController::cellForRow(Panelry::TableView &table, Panelry::IndexPath path) {
    // The checked access throws for a row outside the list; a negative row becomes a huge size_t,
    // so -1 throws too.
    const PLRMailboxItem &item = sortedInboxItems_.at(static_cast<size_t>(path.row));
    auto cell = std::dynamic_pointer_cast<PLRInboxItemCell>(
        table.dequeueReusableCell(isOutbox() ? "PLROutboxItemCell" : "PLRMailboxItemCell", path));
    if (!cell)
        return nullptr;
    if (auto label = cell->titleLabel())
        label->setText(item->itemTitle());
    if (auto unread = cell->unreadImageView())
        unread->setHidden(!item->unread());
    if (!isOutbox()) {
        if (auto area = cell->areaLabel())
            area->setText(item->itemSubtitle());
        if (auto date = cell->dateLabel()) {
            const auto sortDate = item->mailboxSortDate();
            // A missing date writes empty texts, so a reused cell does not keep the date of an
            // earlier row.
            date->setText(sortDate ? PLRMailboxDates::shortText(*sortDate) : std::string());
            date->setAccessibilityLabel(sortDate ? PLRMailboxDates::longText(*sortDate) : std::string());
        }
    } else if (auto outbox = std::dynamic_pointer_cast<PLROutboxItemCell>(cell)) {
        outbox->setObservedResponse(asResponse(item));
    }
    cell->layoutIfNeeded();
    return cell;
}

bool PLRInboxItemsViewController::canEditRow(Panelry::TableView &, Panelry::IndexPath) {
    return isDrafts() || isOutbox();
}

Panelry::CellEditingStyle PLRInboxItemsViewController::editingStyleForRow(Panelry::TableView &,
                                                                          Panelry::IndexPath) {
    // Outbox rows count as editable so that the swipe can offer its stop action, but they get no
    // delete control while the list is edited.
    return isDrafts() ? Panelry::CellEditingStyle::Delete : Panelry::CellEditingStyle::None;
}

std::optional<Panelry::SwipeActionsConfiguration>
PLRInboxItemsViewController::trailingSwipeActions(Panelry::TableView &table, Panelry::IndexPath path) {
    if (!canEditRow(table, path))
        return Panelry::SwipeActionsConfiguration{};
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    auto handler = [weakSelf, path](Panelry::ContextualAction &, Panelry::View *,
                                    std::function<void(bool)> done) {
        if (auto list = std::static_pointer_cast<PLRInboxItemsViewController>(weakSelf.lock()))
            list->destroyItemAtIndexPath(path);
        if (done)
            done(true);
    };
    // Swipe-action styles: 0 normal, 1 destructive.
    auto action = isDrafts() ? Panelry::ContextualAction::make(1, PLRLocalizedString("Delete"), handler)
                             : Panelry::ContextualAction::make(0, "Stop", handler);
    return Panelry::SwipeActionsConfiguration{{action}, true};
}

void PLRInboxItemsViewController::didSelectRow(Panelry::TableView &table, Panelry::IndexPath path) {
    // A tap while editing only picks rows for the toolbar button, so no detail opens and no upload
    // restarts.
    if (isEditing()) {
        updateDestructiveButton();
        return;
    }
    if (!isOutbox()) {
        // The cell travels as the sender, so prepareForSegue can still find the row when the table
        // reports no selection.
        performSegueWithIdentifier("PLRItemDetailPresentation", table.cellForRow(path));
        return;
    }
    table.deselectRow(path, true);
    actOnOutboxTap(path);
}

void PLRInboxItemsViewController::didDeselectRow(Panelry::TableView &, Panelry::IndexPath) {
    if (isEditing())
        updateDestructiveButton();
}

void PLRInboxItemsViewController::updateDestructiveButton() {
    if (destructiveBarButtonItem_)
        destructiveBarButtonItem_->setEnabled(!tableView()->indexPathsForSelectedRows().empty());
}

void PLRInboxItemsViewController::actOnOutboxTap(Panelry::IndexPath path) {
    if (path.row < 0 || static_cast<size_t>(path.row) >= sortedInboxItems_.size())
        return;
    auto response = asResponse(sortedInboxItems_[static_cast<size_t>(path.row)]);
    if (!response || resumingOutboxItems_.contains(response))
        return;
    // A failed upload is resumed, a failed completion reopens the report in the feedback form, and
    // a tap at a stage not named here does nothing.
    switch (response->localSubmissionStage()) {
    case PLRSubmissionStageNone:
    case PLRSubmissionStageArchived:
    case PLRSubmissionStageFailed: {
        // Held until this resume ends, so further taps meanwhile start nothing.
        resumingOutboxItems_.insert(response);
        std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
        PLRData::sharedInstance()->resumeBackgroundUploadOfFormResponse(
            response, [weakSelf, response](bool restarted) {
                // The set is changed on the main queue, where taps read it too, so it needs no
                // lock.
                platform::Queue::main()->async([weakSelf, response, restarted] {
                    auto list = std::static_pointer_cast<PLRInboxItemsViewController>(weakSelf.lock());
                    if (!list)
                        return;
                    // Released whatever the outcome, so the next tap can try again.
                    list->resumingOutboxItems_.erase(response);
                    // The report stays in the outbox; the participant learns that this tap did not
                    // send it.
                    if (!restarted)
                        list->resumeFailed();
                });
            });
        break;
    }
    case PLRSubmissionStageCompletionFailed:
        if (auto shell = PLRApplicationShell::current())
            shell->beginFeedbackWithFormResponse(response);
        break;
    default:
        break;
    }
}

void PLRInboxItemsViewController::prepareForSegue(Panelry::StoryboardSegue &segue, std::any sender) {
    if (segue.identifier != "PLRItemDetailPresentation")
        return;
    auto selected = tableView()->indexPathForSelectedRow();
    // any_cast on a pointer gives null instead of throwing when the sender holds something other
    // than a cell.
    if (!selected)
        if (auto *cell = std::any_cast<Panelry::CellRef>(&sender); cell && *cell)
            selected = tableView()->indexPathForCell(**cell);
    if (!selected || static_cast<size_t>(selected->row) >= sortedInboxItems_.size())
        return;
    // Remembered so that deleting this row later can replace its detail with the empty one.
    currDetailIndexPath_ = selected;
    // Copying the shared pointer keeps the item alive even if a reload replaces the vector during
    // the steps below.
    const PLRMailboxItem item = sortedInboxItems_[static_cast<size_t>(selected->row)];
    // The destination may be a navigation stack, whose first controller is the one to fill. An
    // empty stack gives null, and the item and the button are then not set.
    Panelry::ViewControllerRef first = segue.destination;
    if (auto *nav = dynamic_cast<Panelry::NavigationController *>(segue.destination.get()))
        first = nav->viewControllers().empty() ? nullptr : nav->viewControllers().front();
    if (auto detail = std::dynamic_pointer_cast<PLRVDetailViewController>(first))
        detail->setDetailItem(item);
    if (first)
        if (auto *split = splitViewController()) {
            first->navigationItem().setLeftBarButtonItem(split->displayModeButtonItem());
            first->navigationItem().setLeftItemsSupplementBackButton(true);
        }
    // An announcement that has been read already causes no further call.
    if (auto announcement = std::dynamic_pointer_cast<PLRAnnouncement>(item);
        announcement && announcement->unread())
        PLRData::sharedInstance()->markAnnouncementRead(announcement,
                                                        [](const std::optional<platform::Error> &) {});
}
