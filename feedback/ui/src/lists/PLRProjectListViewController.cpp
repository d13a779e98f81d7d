/*
 * Shows the projects as table sections and leads from them to mailboxes, new reports and settings.
 * updateFromStore copies the projects from the shared data object, sorts them and sets the
 * new-report button; the table methods then read that sorted copy by section index. Notifications
 * repeat this whenever the data, the uploads or the login change, and raise or remove the loading
 * cover. A tapped row leads to a segue, and prepareForSegue hands the chosen mailbox and project,
 * or the pending bug form, to the next screen.
 */
#include "lists/PLRProjectListViewController.h"

#include "common/PLRBugFormSeeding.h"
#include "common/PLRImages.h"
#include "lists/PLRInboxItemsViewController.h"
#include "lists/PLRListColors.h"
#include "lists/PLRSplitPanes.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>

#include <foundation/format.h>
#include <foundation/user_defaults.h>

#include <algorithm>

namespace {

constexpr int kSelectionStyleNone = 0;
constexpr int kSelectionStyleBlue = 1;

// A failed fetch counts as no forms, so such a project sorts behind others of its status, gets no
// new-report row and shows the footer for missing forms.
size_t activeBugFormCount(const PLRProject &project) {
    auto forms = project.fetchedProperty("activeBugForms");
    return forms.ok() ? forms->size() : 0;
}

// The order of projectSortDescriptors: status ascending (none first), active bug forms
// descending, remote ID descending.
bool sortsBefore(const std::shared_ptr<PLRProject> &a, const std::shared_ptr<PLRProject> &b) {
    if (a->status() != b->status())
        return a->status() < b->status();
    const size_t formsA = activeBugFormCount(*a), formsB = activeBugFormCount(*b);
    if (formsA != formsB)
        return formsA > formsB;
    // The ID decides only between projects equal in status and form count: with two forms each, ID
    // 9 comes before ID 5.
    return a->ID() > b->ID();
}

bool defaultsFlag(const char *key) { return platform::UserDefaults::standard().boolForKey(key); }

std::shared_ptr<PLRProjectListViewController> lock(const std::weak_ptr<Panelry::ViewController> &weak) {
    return std::static_pointer_cast<PLRProjectListViewController>(weak.lock());
}

} // namespace

// The order is relied on elsewhere: a row number is used directly as an index here, and
// shownMailboxCount takes the last entry to be the outbox.
PLRProjectListViewController::PLRProjectListViewController()
    : inboxes_{std::make_shared<PLRCombinedInbox>(), std::make_shared<PLRDraftsInbox>(),
               std::make_shared<PLRSubmittedInbox>(), std::make_shared<PLROutbox>()} {}

void PLRProjectListViewController::awakeFromNib() {
    setClearsSelectionOnViewWillAppear(true);
    // Before the scene is on screen its traits are not known yet: the device's idiom decides.
    if (Panelry::Application::shared().screen().idiom() == Panelry::UserInterfaceIdiom::Pad)
        setPreferredContentSize({320, 600});
}

void PLRProjectListViewController::viewDidLoad() {
    PLRTableViewControler::viewDidLoad();
    prototypeCells_.registerOn(*tableView());
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    auto settings = Panelry::BarButtonItem::withImage(
        PLRImageNamed("settings-gear"), Panelry::BarItemStyle::Plain, [weakSelf](Panelry::BarButtonItem &) {
            if (auto list = lock(weakSelf))
                list->showSettings();
        });
    settings->setAccessibilityLabel(PLRLocalizedString("PREFERENCES"));
    navigationItem().setLeftBarButtonItem(settings);
    // The store is read first, because the test for an empty list decides whether the cover is
    // needed.
    updateFromStore();
    if (sortedProjects_.empty())
        showLoadingView();
    observeData();
}

// Every reaction runs on the main queue, since the reactions touch views. The blocks hold the
// controller weakly, and the tokens are kept in plrDataObservers_ for as long as the controller
// lives.
void PLRProjectListViewController::observeData() {
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    auto &center = PLRData::sharedInstance()->notificationCenter();
    auto main = platform::Queue::main();
    auto on = [&](const char *name, std::function<void(PLRProjectListViewController &)> reaction) {
        plrDataObservers_.push_back(center.addObserver(
            name, nullptr,
            [weakSelf, reaction](const platform::Notification &) {
                if (auto list = lock(weakSelf))
                    reaction(*list);
            },
            main));
    };
    on(PLRLocalDataDidChangeNotification, [](PLRProjectListViewController &list) {
        list.updateFromStore();
        list.hideLoadingView();
    });
    // Logging in only asks for the projects. The list itself changes when the local data or
    // refresh failure notification follows.
    on(PLRUserDidLogIn, [](PLRProjectListViewController &) { PLRData::sharedInstance()->refreshProjects(); });
    on(PLRFormResponseUploadStatusChangeNotification,
       [](PLRProjectListViewController &list) { list.updateFromStore(); });
    on(PLRProjectsRefreshDidFailNotification,
       [](PLRProjectListViewController &list) { list.showRefreshFailure(); });
    on(PLRUserDidLogOut, [](PLRProjectListViewController &list) {
        list.updateFromStore();
        list.showLoadingView();
    });
}

void PLRProjectListViewController::viewWillAppear(bool animated) {
    // The setting is read again each time the screen appears, and before the reload, because
    // titleForHeader picks its text by this flag.
    showsFormsCount_ = defaultsFlag(PLRShowFormsCountKey);
    PLRTableViewControler::viewWillAppear(animated);
    if (auto selected = tableView()->indexPathForSelectedRow())
        tableView()->deselectRow(*selected, false);
    reloadView();
}

void PLRProjectListViewController::didReceiveMemoryWarning() {
    auto data = PLRData::sharedInstance();
    for (const auto &project : sortedProjects_)
        data->reduceToFault(project);
    PLRTableViewControler::didReceiveMemoryWarning();
}

// Each call replaces the bar button with a new one in the wanted state, so no reference to the
// button has to be kept.
void PLRProjectListViewController::setComposeButton(bool enabled) {
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    auto compose = Panelry::BarButtonItem::withSystemItem(Panelry::SystemItem::Compose,
                                                          [weakSelf](Panelry::BarButtonItem &sender) {
                                                              if (auto list = lock(weakSelf))
                                                                  list->createNewFeedback(&sender);
                                                          });
    compose->setEnabled(enabled);
    navigationItem().setRightBarButtonItem(compose);
}

void PLRProjectListViewController::updateFromStore() {
    auto projects = PLRData::sharedInstance()->projects();
    // Without a list from the store the former projects stay in sortedProjects_ and only the
    // button is disabled. An empty list, by contrast, does replace them.
    if (!projects) {
        setComposeButton(false);
        return;
    }
    sortedProjects_ = *projects;
    std::stable_sort(sortedProjects_.begin(), sortedProjects_.end(), sortsBefore);
    // One startable project is enough to enable the button; createNewFeedback applies the same
    // test to choose among them.
    setComposeButton(std::any_of(sortedProjects_.begin(), sortedProjects_.end(),
                                 [](const auto &project) { return project->canStartBugforms(); }));
    // Off screen the table is left alone, as viewWillAppear reloads it anyway. This also covers
    // the first call from viewDidLoad.
    if (isViewLoaded() && view()->window())
        reloadView();
}

void PLRProjectListViewController::reloadView() { tableView()->reloadData(); }

// The outbox drops out when it has nothing for this project, leaving three of the four mailboxes.
// Because it is last, hiding it does not shift the row numbers of the others.
size_t PLRProjectListViewController::shownMailboxCount(const std::shared_ptr<PLRProject> &project) const {
    const auto &outbox = inboxes_.back();
    return outbox->unreadCountForProject(project) == 0 ? inboxes_.size() - 1 : inboxes_.size();
}

// The row depends on the project being active and having forms, not on canStartBugforms. A project
// that fails only the latter still gets the row, which cellForRow then greys out and makes
// untappable.
bool PLRProjectListViewController::showsNewReportRow(const std::shared_ptr<PLRProject> &project) const {
    return !defaultsFlag(PLRHideSendFeedbackRowKey) && project->isActive() &&
           activeBugFormCount(*project) > 0;
}

int PLRProjectListViewController::numberOfRows(Panelry::TableView &, int section) {
    const auto &project = sortedProjects_.at(static_cast<size_t>(section));
    // An active project with forms and an empty outbox has 3 + 1 = 4 rows, or 5 once the outbox
    // holds something. Hiding the new-report row by the setting takes one off.
    return static_cast<int>(shownMailboxCount(project) + (showsNewReportRow(project) ? 1 : 0));
}

Panelry::CellRef PLRProjectListViewController::cellForRow(Panelry::TableView &table,
                                                          Panelry::IndexPath path) {
    const auto &project = sortedProjects_.at(static_cast<size_t>(path.section));
    const Panelry::Color tint = PLRListTintColor();
    Panelry::CellRef cell;
    // The first row after the mailboxes is the new-report row: with three mailboxes shown, rows 0
    // to 2 are mailboxes and row 3 is this one. didSelectRow makes the same comparison, and the
    // two must agree.
    if (static_cast<size_t>(path.row) >= shownMailboxCount(project)) {
        cell = table.dequeueReusableCell("SendFeedbackCell", path);
        if (!cell)
            return nullptr;
        cell->textLabel()->setText(PLRLocalizedString("CREATE_FEEDBACK"));
        cell->setAccessibilityTraits(cell->accessibilityTraits() | Panelry::kTraitButton);
        // Style, colour and touch are set for both outcomes, since a reused cell may come from a
        // project with the other one.
        const bool canStart = project->canStartBugforms();
        cell->setSelectionStyle(canStart ? kSelectionStyleBlue : kSelectionStyleNone);
        cell->textLabel()->setTextColor(canStart ? tint : PLRListLightGrayColor());
        cell->setUserInteractionEnabled(canStart);
    } else {
        cell = table.dequeueReusableCell("InboxCell", path);
        if (!cell)
            return nullptr;
        const auto &inbox = inboxes_.at(static_cast<size_t>(path.row));
        cell->textLabel()->setText(inbox->displayText());
        cell->imageView()->setImage(PLRImageNamed(inbox->icon()));
        const uint64_t unread = inbox->unreadCountForProject(project);
        // A count of zero is shown as blank, which also clears a number left in a reused cell.
        if (auto detail = cell->detailTextLabel())
            detail->setText(unread == 0 ? std::string()
                                        : platform::format("%lu", static_cast<unsigned long>(unread)));
    }
    cell->setTintColor(tint);
    cell->layoutIfNeeded();
    return cell;
}

std::optional<std::string> PLRProjectListViewController::titleForHeader(Panelry::TableView &, int section) {
    const auto &project = sortedProjects_.at(static_cast<size_t>(section));
    return showsFormsCount_ ? projectNameWithFormCountForProject(project) : project->name().value_or("");
}

// Writes the title into the label just before display, so the header carries exactly the text that
// titleForHeader gives.
void PLRProjectListViewController::willDisplayHeaderView(Panelry::TableView &table, Panelry::View &header,
                                                         int section) {
    if (auto *shown = dynamic_cast<Panelry::TableViewHeaderFooterView *>(&header))
        shown->textLabel()->setText(titleForHeader(table, section).value_or(""));
}

// A closed project gets the closed text even when it has no forms either, as that test comes
// first. An active project with forms has no footer.
std::optional<std::string> PLRProjectListViewController::titleForFooter(Panelry::TableView &, int section) {
    const auto &project = sortedProjects_.at(static_cast<size_t>(section));
    if (!project->isActive())
        return PLRLocalizedString("PROJECT_CLOSED_EXPLAIN");
    if (activeBugFormCount(*project) == 0)
        return PLRLocalizedString("NO_BUGFORMS_EXPLAIN");
    return std::nullopt;
}

std::string
PLRProjectListViewController::projectNameWithFormCountForProject(const std::shared_ptr<PLRProject> &project) {
    // Each call makes two count requests against the project's context, one for forms and one for
    // responses. A missing context or a failed request shows as 0 rather than as an error.
    auto context = project->managedObjectContext();
    auto count = [&](const std::string &entity) -> long {
        Stratyx::FetchRequest request{entity};
        request.predicate = Stratyx::eq("project", std::static_pointer_cast<Stratyx::ManagedObject>(project));
        return context ? static_cast<long>(context->countForFetchRequest(request).valueOr(0)) : 0;
    };
    return platform::format("%@ \rBug Forms (%ld), Form Responses (%ld)", project->name().value_or(""),
                            count(PLRBugForm::entityName()), count(PLRFormResponse::entityName()));
}

// The mailbox branch relies on the row staying selected, because prepareForSegue finds the mailbox
// and project from the table's selection and ignores the sender.
void PLRProjectListViewController::didSelectRow(Panelry::TableView &table, Panelry::IndexPath path) {
    const auto &project = sortedProjects_.at(static_cast<size_t>(path.section));
    if (static_cast<size_t>(path.row) >= shownMailboxCount(project))
        beginBugForProject(project, table.cellForRow(path));
    else
        performSegueWithIdentifier("PLRInboxItemsPresentation", table.cellForRow(path));
}

void PLRProjectListViewController::showSettings() {
    performSegueWithIdentifier("PLRSettingsPresentation", this);
}

void PLRProjectListViewController::prepareForSegue(Panelry::StoryboardSegue &segue, std::any sender) {
    (void)sender;
    auto table = tableView();
    if (segue.identifier == "PLRInboxItemsPresentation") {
        auto selected = table->indexPathForSelectedRow();
        auto list = std::dynamic_pointer_cast<PLRInboxItemsViewController>(segue.destination);
        if (selected && list) {
            // The row is a valid mailbox index because didSelectRow starts this segue for mailbox
            // rows only; the new-report row goes to beginBugForProject.
            list->setInbox(inboxes_.at(static_cast<size_t>(selected->row)));
            list->setProject(sortedProjects_.at(static_cast<size_t>(selected->section)));
        }
        // With two panes the detail side is reset to the empty stack, so it does not go on showing
        // something from the mailbox chosen before.
        if (PLRShowsTwoPanes(*this) && storyboard())
            showDetailViewController(storyboard()->instantiateViewControllerWithIdentifier("PLREmptyStack"),
                                     nullptr);
    } else if (segue.identifier == "PLRBugFormPresentation" && pendingBugForm_) {
        // The stack's first child is a navigation stack whose top controller is the editor.
        Panelry::ViewControllerRef editor = segue.destination;
        // Each step applies only if it fits: a destination without children is itself tried as the
        // editor, and one that is not a navigation controller is kept as it is. If the result does
        // not take a seed form, nothing is seeded.
        if (!editor->childViewControllers().empty())
            editor = editor->childViewControllers().front();
        if (auto *nav = dynamic_cast<Panelry::NavigationController *>(editor.get()))
            editor = nav->topViewController();
        if (auto seeding = std::dynamic_pointer_cast<PLRBugFormSeeding>(editor))
            seeding->setSeedBugForm(pendingBugForm_);
        // There is a selection here when the new-report row was tapped; coming from the bar button
        // there may be none.
        if (auto selected = table->indexPathForSelectedRow())
            table->deselectRow(*selected, true);
        // The form is used up by this segue. Left in place, it would stay alive here and could
        // seed a later presentation that set none.
        pendingBugForm_.reset();
    }
}
