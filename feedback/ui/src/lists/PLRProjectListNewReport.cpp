// Starting a new report from the project list: which project, then which of its bug forms, with
// pickers when there is a choice.
#include "lists/PLRProjectListViewController.h"

#include "lists/PLRListColors.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/project.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>

#include <algorithm>

namespace {

constexpr unsigned kArrowUp = 1;
constexpr double kNavigationBarHeight = 44;

// Gives null once the controller is gone. The unchecked cast holds because the weak pointers
// passed in all come from this class's own weak_from_this.
std::shared_ptr<PLRProjectListViewController> lock(const std::weak_ptr<Panelry::ViewController> &weak) {
    return std::static_pointer_cast<PLRProjectListViewController>(weak.lock());
}

} // namespace

// Asks for a project only when the choice is open. A single startable project is used at once, and
// a certain pair of two is settled below. With none the sheet would offer just Cancel, but
// setComposeButton disables the button in that case.
void PLRProjectListViewController::createNewFeedback(Panelry::BarButtonItem *sender) {
    std::vector<std::shared_ptr<PLRProject>> startable;
    std::copy_if(sortedProjects_.begin(), sortedProjects_.end(), std::back_inserter(startable),
                 [](const auto &project) { return project->canStartBugforms(); });
    if (startable.size() == 1) {
        beginBugForProject(startable.front(), sender);
        return;
    }
    // Two projects need no question when exactly one is public and both have the same maxBuild:
    // the one that is not public is taken. With 120 and 120 it starts directly; with 120 and 121,
    // or with two public ones, the picker is shown.
    if (startable.size() == 2) {
        auto isPublic = [](const auto &project) { return project->isPublic(); };
        const auto publicOne = std::find_if(startable.begin(), startable.end(), isPublic);
        const auto otherOne = std::find_if_not(startable.begin(), startable.end(), isPublic);
        if (publicOne != startable.end() && otherOne != startable.end() &&
            (*publicOne)->maxBuild() == (*otherOne)->maxBuild()) {
            beginBugForProject(*otherOne, sender);
            return;
        }
    }
    // The full list can be passed, in its sorted order, because beginBugformProjects skips
    // projects that cannot start a form.
    beginBugformProjects(sortedProjects_, sender);
}

void PLRProjectListViewController::beginBugformProjects(
    const std::vector<std::shared_ptr<PLRProject>> &projects, std::any sender) {
    (void)sender;
    auto sheet = Panelry::AlertController::make(PLRLocalizedString("MULTIPLE_PROJECTS_PICK_ONE"), "",
                                                Panelry::AlertStyle::ActionSheet);
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    for (const auto &project : projects) {
        if (!project->canStartBugforms())
            continue;
        // The action holds the project itself, not its index, so a refresh that reorders
        // sortedProjects_ while the sheet is open cannot change which project is started.
        sheet->addAction(Panelry::AlertAction::make(project->name().value_or(""),
                                                    Panelry::AlertActionStyle::Default,
                                                    [weakSelf, project](Panelry::AlertAction &) {
                                                        if (auto list = lock(weakSelf))
                                                            list->beginBugForProject(project, std::any());
                                                    }));
    }
    sheet->addAction(
        Panelry::AlertAction::make(PLRLocalizedString("CANCEL"), Panelry::AlertActionStyle::Cancel));
    presentPicker(sheet);
}

void PLRProjectListViewController::beginBugForProject(const std::shared_ptr<PLRProject> &project,
                                                      std::any sender) {
    // A failed fetch is treated like a project without active forms: the list is empty, neither
    // branch below runs and nothing is presented.
    auto forms = project->fetchedProperty("activeBugForms");
    auto active = forms.ok() ? PLRObjectsAs<PLRBugForm>(*forms) : std::vector<std::shared_ptr<PLRBugForm>>{};
    if (active.size() == 1) {
        // The form must be stored before the segue is performed, because prepareForSegue reads it
        // from pendingBugForm_, hands it to the editor and clears it.
        pendingBugForm_ = active.front();
        performSegueWithIdentifier("PLRBugFormPresentation", std::move(sender));
    } else if (active.size() > 1) {
        displayPickerForBugForms(active, std::move(sender));
    }
}

void PLRProjectListViewController::displayPickerForBugForms(
    const std::vector<std::shared_ptr<PLRBugForm>> &forms, std::any sender) {
    auto sorted = forms;
    // Lower ranks come first, and forms of equal rank keep their given order: ranks 2, 1, 1 become
    // 1, 1, 2 with the two ones not swapped.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a->feedbackTypeRank() < b->feedbackTypeRank();
    });
    auto sheet = Panelry::AlertController::make("", "", Panelry::AlertStyle::ActionSheet);
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    for (const auto &form : sorted)
        sheet->addAction(Panelry::AlertAction::make(
            form->localizedFeedbackTypeName(), Panelry::AlertActionStyle::Default,
            [weakSelf, form, sender](Panelry::AlertAction &) {
                if (auto list = lock(weakSelf)) {
                    list->pendingBugForm_ = form;
                    list->performSegueWithIdentifier("PLRBugFormPresentation", sender);
                }
            }));
    // Cancelling drops any form still pending, so that a later segue cannot pick it up.
    sheet->addAction(Panelry::AlertAction::make(
        PLRLocalizedString("CANCEL"), Panelry::AlertActionStyle::Cancel, [weakSelf](Panelry::AlertAction &) {
            if (auto list = lock(weakSelf))
                list->pendingBugForm_.reset();
        }));
    presentPicker(sheet);
}

// Covers the right-hand fifth of the bar, where setComposeButton puts its button. At a width of
// 320 this is x 256, width 64 and height 44. A hidden bar gives height 0, so the popover points at
// the top edge.
Panelry::Rect PLRProjectListViewController::rectForPopover() {
    auto *nav = navigationController();
    const double width = nav ? nav->view()->bounds().width() : view()->bounds().width();
    const double height = nav && nav->isNavigationBarHidden() ? 0 : kNavigationBarHeight;
    return Panelry::Rect::make(width - 0.2 * width, 0, 0.2 * width, height);
}

void PLRProjectListViewController::presentPicker(const std::shared_ptr<Panelry::ViewController> &sheet) {
    if (traitCollection().idiom == Panelry::UserInterfaceIdiom::Pad) {
        sheet->setModalPresentationStyle(Panelry::ModalPresentationStyle::Popover);
        auto &popover = sheet->popoverPresentationController();
        auto *nav = navigationController();
        // The source view must be the one rectForPopover measured, the navigation controller's
        // view if there is one and otherwise this view, or the rectangle would lie in the wrong
        // coordinates.
        popover.sourceView = nav ? nav->view() : view();
        popover.sourceRect = rectForPopover();
        popover.permittedArrowDirections = kArrowUp;
    }
    sheet->view()->setTintColor(PLRListTintColor());
    presentViewController(sheet, true);
}
