// The first screen of the primary pane: a section per project with a row per mailbox (the outbox
// only while it holds items) and a row that starts a new report; the new-report button with its
// project and bug-form pickers, the settings button, and a loading cover while there are no projects.
#pragma once

#include "common/PLRTableViewControler.h"
#include "lists/PLRPrototypeCells.h"

#include <PlumoraData/inbox.h>

#include <Stratyx/fetch_request.h>

#include <foundation/notification_center.h>

#include <any>
#include <memory>
#include <vector>

class PLRBugForm;
class PLRProject;

class PLRProjectListViewController : public PLRTableViewControler {
public:
    PLRProjectListViewController();
    std::string className() const override { return "PLRProjectListViewController"; }

    // Combined inbox, drafts, submitted, outbox: the order of a section's mailbox rows.
    const std::vector<std::shared_ptr<PLRInbox>> &inboxes() const { return inboxes_; }
    const std::vector<std::shared_ptr<PLRProject>> &sortedProjects() const { return sortedProjects_; }
    const std::vector<Stratyx::SortDescriptor> &projectSortDescriptors() const {
        return projectSortDescriptors_;
    }
    const std::shared_ptr<PLRBugForm> &pendingBugForm() const { return pendingBugForm_; }
    void setPendingBugForm(std::shared_ptr<PLRBugForm> form) { pendingBugForm_ = std::move(form); }
    bool showsFormsCount() const { return showsFormsCount_; }
    Panelry::ViewRef loadingView() const { return loadingView_.lock(); }
    PLRPrototypeCells &prototypeCells() { return prototypeCells_; }

    // What the storyboard does once the scene's outlets are set.
    void awakeFromNib();

    void updateFromStore();
    void reloadView() override;
    void createNewFeedback(Panelry::BarButtonItem *sender);
    void beginBugformProjects(const std::vector<std::shared_ptr<PLRProject>> &projects, std::any sender);
    void beginBugForProject(const std::shared_ptr<PLRProject> &project, std::any sender);
    void displayPickerForBugForms(const std::vector<std::shared_ptr<PLRBugForm>> &forms, std::any sender);
    Panelry::Rect rectForPopover();
    void showSettings();
    void showLoadingView();
    void hideLoadingView();
    // A refresh failed: the cover, when shown, says so in place of its spinner and offers Retry.
    void showRefreshFailure();
    // Spins again and asks for the projects once more.
    void retryRefresh();
    std::string projectNameWithFormCountForProject(const std::shared_ptr<PLRProject> &project);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didReceiveMemoryWarning() override;
    void prepareForSegue(Panelry::StoryboardSegue &segue, std::any sender) override;

    int numberOfSections(Panelry::TableView &) override { return static_cast<int>(sortedProjects_.size()); }
    int numberOfRows(Panelry::TableView &, int section) override;
    Panelry::CellRef cellForRow(Panelry::TableView &table, Panelry::IndexPath path) override;
    std::optional<std::string> titleForHeader(Panelry::TableView &, int section) override;
    std::optional<std::string> titleForFooter(Panelry::TableView &, int section) override;
    void willDisplayHeaderView(Panelry::TableView &table, Panelry::View &header, int section) override;
    bool canEditRow(Panelry::TableView &, Panelry::IndexPath) override { return false; }
    void didSelectRow(Panelry::TableView &table, Panelry::IndexPath path) override;

private:
    size_t shownMailboxCount(const std::shared_ptr<PLRProject> &project) const;
    bool showsNewReportRow(const std::shared_ptr<PLRProject> &project) const;
    void setComposeButton(bool enabled);
    void observeData();
    // Shows a picker sheet: a popover from the navigation bar on a tablet, tinted as the app.
    void presentPicker(const std::shared_ptr<Panelry::ViewController> &sheet);

    const std::vector<std::shared_ptr<PLRInbox>> inboxes_;
    std::vector<std::shared_ptr<PLRProject>> sortedProjects_;
    const std::vector<Stratyx::SortDescriptor> projectSortDescriptors_{
        {"status", true}, {"activeBugForms.@count", false}, {"ID", false}};
    std::shared_ptr<PLRBugForm> pendingBugForm_;
    bool showsFormsCount_ = false;
    std::weak_ptr<Panelry::View> loadingView_;
    std::vector<platform::ObserverToken> plrDataObservers_;
    PLRPrototypeCells prototypeCells_;
};
