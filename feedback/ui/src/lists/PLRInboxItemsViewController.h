// The items of one mailbox of one project. Drafts can be deleted one by one or several at a time;
// in the outbox a tap restarts a stalled upload or reopens a report whose completion failed, and
// "Stop" cancels an upload after asking. Reloads wait while the list is edited or the network busy,
// so rows do not jump under the participant's finger.
#pragma once

#include "common/PLRTableViewControler.h"
#include "lists/PLRPrototypeCells.h"

#include <PlumoraData/inbox.h>

#include <Stratyx/fetch_request.h>

#include <foundation/notification_center.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class PLRFormResponse;

class PLRInboxItemsViewController : public PLRTableViewControler {
public:
    PLRInboxItemsViewController();
    std::string className() const override { return "PLRInboxItemsViewController"; }

    const std::shared_ptr<PLRInbox> &inbox() const { return inbox_; }
    void setInbox(std::shared_ptr<PLRInbox> inbox) { inbox_ = std::move(inbox); }
    const std::shared_ptr<PLRProject> &project() const { return project_; }
    void setProject(std::shared_ptr<PLRProject> project) { project_ = std::move(project); }
    const std::vector<Stratyx::SortDescriptor> &sortDescriptors() const { return sortDescriptors_; }
    const std::vector<PLRMailboxItem> &sortedInboxItems() const { return sortedInboxItems_; }
    bool needsUpdate() const { return needsUpdate_; }
    const std::optional<Panelry::IndexPath> &currDetailIndexPath() const { return currDetailIndexPath_; }
    const std::set<std::shared_ptr<PLRFormResponse>> &resumingOutboxItems() const {
        return resumingOutboxItems_;
    }
    const Panelry::BarItemRef &destructiveBarButtonItem() const { return destructiveBarButtonItem_; }
    PLRPrototypeCells &prototypeCells() { return prototypeCells_; }

    void reloadView() override;
    void destroyItemAtIndexPath(Panelry::IndexPath path);
    void destroySelectedItems(Panelry::BarButtonItem *sender);
    void destroyFormResponse(const std::shared_ptr<PLRFormResponse> &response);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setEditing(bool editing, bool animated) override;
    void prepareForSegue(Panelry::StoryboardSegue &segue, std::any sender) override;

    int numberOfRows(Panelry::TableView &, int) override {
        return static_cast<int>(sortedInboxItems_.size());
    }
    Panelry::CellRef cellForRow(Panelry::TableView &table, Panelry::IndexPath path) override;
    bool canEditRow(Panelry::TableView &, Panelry::IndexPath) override;
    void commitEditingStyle(Panelry::TableView &, Panelry::CellEditingStyle, Panelry::IndexPath) override {}
    Panelry::CellEditingStyle editingStyleForRow(Panelry::TableView &, Panelry::IndexPath) override;
    std::optional<Panelry::SwipeActionsConfiguration> trailingSwipeActions(Panelry::TableView &,
                                                                           Panelry::IndexPath path) override;
    void didSelectRow(Panelry::TableView &table, Panelry::IndexPath path) override;
    void didDeselectRow(Panelry::TableView &table, Panelry::IndexPath path) override;

private:
    bool isDrafts() const { return inbox_ && inbox_->type() == PLRInboxTypeDrafts; }
    bool isOutbox() const { return inbox_ && inbox_->type() == PLRInboxTypeOutbox; }
    void observeData();
    void updateDestructiveButton();
    void actOnOutboxTap(Panelry::IndexPath path);
    // Removes at once the rows of the items that may go (responses not completed) and deletes them;
    // answers the paths the rows had. Items are found afresh, since a question may come first.
    std::vector<Panelry::IndexPath> removeDeletableItems(const std::vector<PLRMailboxItem> &items,
                                                         bool inOneBatch);
    std::vector<PLRMailboxItem> itemsAt(const std::vector<Panelry::IndexPath> &paths) const;
    void showEmptyDetailIfShowingOneOf(const std::vector<Panelry::IndexPath> &paths);
    // In the outbox a deletion stops an upload: it asks first.
    void confirmingStop(std::function<void()> then);
    void deletionFailed();
    // A tap on an outbox row could not start its submission again.
    void resumeFailed();
    // An alert with one "OK" over the list.
    void showProblem(const char *titleKey, const char *messageKey);

    std::shared_ptr<PLRInbox> inbox_;
    std::shared_ptr<PLRProject> project_;
    const std::vector<Stratyx::SortDescriptor> sortDescriptors_{{"mailboxSortDate", false}, {"ID", false}};
    std::vector<PLRMailboxItem> sortedInboxItems_;
    bool needsUpdate_ = false;
    std::optional<Panelry::IndexPath> currDetailIndexPath_;
    std::set<std::shared_ptr<PLRFormResponse>> resumingOutboxItems_;
    Panelry::BarItemRef destructiveBarButtonItem_;
    std::vector<platform::ObserverToken> plrDataObservers_;
    platform::ObserverToken defaultCenterObserver_;
    PLRPrototypeCells prototypeCells_;
};
