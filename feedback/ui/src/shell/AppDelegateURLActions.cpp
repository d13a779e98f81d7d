// Opening "corvanefeedback" URLs, the actions they make, and presenting the editor and alerts.
#include "shell/AppDelegate.h"

#include "root/PLRRootSplitViewController.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>

#include <Panelry/alert.h>

#include <dispatch/queue.h>

// Returning true means only that the URL was accepted. The work follows later: the login finishes,
// the block hops to the main queue, and beginFeedbackWithURLAction looks for the entity. A refused
// URL is answered at once with an alert and a log entry.
bool AppDelegate::openURL(Panelry::Application &, const std::string &url,
                          const std::string &sourceApplication) {
    auto parsed = platform::URL::fromString(url);
    if (!PLRURLAction::willOpenForApplication(sourceApplication) || !PLRURLAction::validateURL(parsed)) {
        std::string message = PLRLocalizedString("URL_SCHEME_ERROR_MESSAGE");
        showSimpleAlertWithErrorTitle(PLRLocalizedString("ERROR"), message);
        PLRLog::logError(PLR_CALLER("-[AppDelegate application:openURL:sourceApplication:annotation:]"),
                         "%@: <%@>", message, url);
        canRefresh_ = true;
        return false;
    }
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The dereference relies on validateURL having refused an empty optional. The copy lets the
    // later blocks outlive this call.
    platform::URL accepted = *parsed;
    PLRData::sharedInstance()->loginManager()->runAfterLogin([weak, accepted](PLRLoginState state) {
        // Even if the login is already done, this hop puts the block behind the rest of openURL.
        // The canRefresh_ = false below therefore comes first and cannot overwrite the true that
        // ends the action.
        platform::Queue::main()->async([weak, accepted, state] {
            auto self = weak.lock();
            if (!self)
                return;
            if (state == PLRLoginStateLoggedIn) {
                self->beginFeedbackWithURLAction(PLRURLAction::actionWithURL(accepted), true);
                return;
            }
            // The login failed: the action is dropped, and activation refreshes again.
            PLRLog::logError(PLR_CALLER("-[AppDelegate application:openURL:sourceApplication:annotation:]"),
                             "Dropped <%@>: not logged in (state %lld)", accepted.absoluteString(),
                             static_cast<long long>(state));
            self->canRefresh_ = true;
        });
    });
    // The refresh that activation would queue is left to the action.
    canRefresh_ = false;
    return true;
}

// Tries the action against the local store. On a first failure with tryAgain set, it parks the
// action and refreshes; runPendingURLActions then calls back with tryAgain false, and a second
// failure ends in the alert. An action thus gets at most one refresh of its own.
void AppDelegate::beginFeedbackWithURLAction(const std::shared_ptr<PLRURLAction> &action, bool tryAgain) {
    if (!action)
        return;
    auto data = PLRData::sharedInstance();
    bool carriedOut = false;
    // PLRURLAction sets both or neither. With neither there is nothing to look up, and the action
    // takes the same path as an entity that was not found.
    if (action->entityName() && action->entityID()) {
        const std::string &name = *action->entityName();
        if (auto entity = data->fetchEntity(name, *action->entityID())) {
            if (name == PLRBugForm::entityName()) {
                beginFeedbackWithBugForm(std::dynamic_pointer_cast<PLRBugForm>(entity));
                carriedOut = true;
            } else if (name == PLRFormResponse::entityName()) {
                beginFeedbackWithFormResponse(std::dynamic_pointer_cast<PLRFormResponse>(entity));
                carriedOut = true;
            } else if (name == PLRProject::entityName()) {
                auto project = std::dynamic_pointer_cast<PLRProject>(entity);
                // A project that is in the store but has no such active form counts as not carried
                // out, so the refresh gets a chance to bring the form in.
                if (auto form = project ? project->activeBugFormWithType(0) : nullptr) {
                    beginFeedbackWithBugForm(form);
                    carriedOut = true;
                }
            } else {
                carriedOut = true;
            }
        }
    }
    if (carriedOut)
        return;
    if (tryAgain) {
        // Stored before the refresh starts, so a notification from that refresh finds it. There is
        // one slot: a newer action replaces one still waiting.
        pendingAction_ = action;
        data->refreshProjects();
        return;
    }
    showSimpleAlertWithErrorTitle(PLRLocalizedString("ERROR"), PLRLocalizedString("COULD_NOT_LOAD_DRAFT"));
    canRefresh_ = true;
}

void AppDelegate::runPendingURLActions() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform::Queue::main()->async([weak] {
        auto self = weak.lock();
        // Several notifications can queue several of these blocks. The first to carry the action
        // through empties the slot, and the rest return here.
        if (!self || !self->pendingAction_)
            return;
        // A change that a refresh begun before the action's own brought in is not the answer the
        // action waits for: that refresh is still running.
        if (PLRData::sharedInstance()->isRefreshingProjects())
            return;
        auto action = self->pendingAction_;
        // Passing false matters: this call cannot park the action again, so the reset that follows
        // does not throw away a retry.
        self->beginFeedbackWithURLAction(action, false);
        self->pendingAction_.reset();
    });
}

void AppDelegate::beginFeedbackWithBugForm(const std::shared_ptr<PLRBugForm> &form) {
    presentEditor([form](PLRBugFormSeeding &editor) { editor.setSeedBugForm(form); });
}

void AppDelegate::beginFeedbackWithFormResponse(const std::shared_ptr<PLRFormResponse> &response) {
    presentEditor([response](PLRBugFormSeeding &editor) { editor.setSeedFormResponse(response); });
}

// Builds the editor's scene, lets the caller's block seed the editor, and only then presents it,
// so the editor has its form or response before it is shown.
void AppDelegate::presentEditor(const std::function<void(PLRBugFormSeeding &)> &seed) {
    auto root = rootSplitViewController();
    if (!root || !root->storyboard())
        return;
    auto scene = root->storyboard()->instantiateViewControllerWithIdentifier(kBugFormStackScene);
    // The scene's first child is a navigation stack whose top controller is the editor.
    Panelry::ViewControllerRef stack = scene;
    if (!dynamic_cast<Panelry::NavigationController *>(stack.get()) && !scene->childViewControllers().empty())
        stack = scene->childViewControllers().front();
    Panelry::ViewControllerRef editor = stack;
    if (auto *nav = dynamic_cast<Panelry::NavigationController *>(stack.get()))
        editor = nav->topViewController();
    // The editor is known here only by the PLRBugFormSeeding interface, not by its class. The cast
    // also yields null for a null editor, so seed is never called without a target.
    if (auto *seeding = dynamic_cast<PLRBugFormSeeding *>(editor.get()))
        seed(*seeding);
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Refreshing on activation is allowed again from this callback, not when presentEditor
    // returns.
    root->presentWhenFree(scene, [weak] {
        if (auto self = weak.lock())
            self->canRefresh_ = true;
    });
}

// Without a root there is nowhere to present, and the alert is dropped silently; openURL still
// logs its refusal.
void AppDelegate::showSimpleAlertWithErrorTitle(const std::string &title, const std::string &message) {
    auto root = rootSplitViewController();
    if (!root)
        return;
    auto alert = Panelry::AlertController::make(title, message, Panelry::AlertStyle::Alert);
    // The literal title, not looked up.
    alert->addAction(Panelry::AlertAction::make("OK", Panelry::AlertActionStyle::Cancel));
    root->presentOnTop(alert);
}

void AppDelegate::resetRootViewControllers() {
    if (auto root = rootSplitViewController())
        root->resetViewControllers();
}
