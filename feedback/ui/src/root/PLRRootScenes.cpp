/*
 * Registers the root split view, the empty detail stack and the notice screens as storyboard
 * factories. The notices share helpers that lay out their texts and buttons in code. The root's
 * factory ties the rest together: its segues get factories that look their scene up by identifier,
 * while its two panes are instantiated at once. The project list therefore has to be registered
 * before the root is instantiated, though not before this function is called; if it cannot be
 * built, a blank screen takes its place.
 */
#include "root/PLRRootScenes.h"

#include "common/PLRVDetailViewController.h"
#include "root/PLRRootSplitViewController.h"
#include "root/PLRVNonParticipantViewController.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/log.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/controls.h>

#include <foundation/error.h>

namespace {

using Panelry::Rect;

// Builds one centred text with a margin of 20 on both sides. The height is fixed at 80, so
// positions below it have to allow for that and not for the length of the text.
std::shared_ptr<Panelry::Label> noticeLabel(const std::string &key, double y, double width, double size) {
    auto label = Panelry::Label::make(PLRLocalizedString(key));
    label->setNumberOfLines(0);
    label->setTextAlignment(Panelry::TextAlignment::Center);
    label->setFont(Panelry::Font::systemFont(size));
    label->setFrame(Rect::make(20, y, width - 40, 80));
    return label;
}

// Title and subtitle, stacked in the upper part of the screen.
template <typename Notice>
std::shared_ptr<Notice> makeNotice(const std::string &titleKey, const std::string &subtitleKey) {
    auto notice = std::make_shared<Notice>();
    const auto &view = notice->view();
    // Laid out for the whole screen, because a notice just created has no parent to take a size
    // from.
    double width = Panelry::Application::shared().screen().bounds().width();
    view->setFrame(Panelry::Application::shared().screen().bounds());
    // The title covers 100 to 180 and the subtitle 190 to 270, which leaves the space from 290
    // down for the buttons of the non-participant notice.
    auto title = noticeLabel(titleKey, 100, width, 24);
    auto subtitle = noticeLabel(subtitleKey, 190, width, 17);
    view->addSubview(title);
    view->addSubview(subtitle);
    notice->setTitleLabel(title);
    notice->setSubtitleLabel(subtitle);
    return notice;
}

std::shared_ptr<Panelry::Button> noticeButton(const std::string &key, double y, double width) {
    auto button = Panelry::Button::make(Panelry::ButtonType::System, PLRLocalizedString(key));
    button->setFrame(Rect::make(20, y, width - 40, 44));
    return button;
}

Panelry::ViewControllerRef makeNonParticipantNotice() {
    auto notice =
        makeNotice<PLRVNonParticipantViewController>("NOT_A_PARTICIPANT_TITLE", "NOT_A_PARTICIPANT_MESSAGE");
    double width = Panelry::Application::shared().screen().bounds().width();
    // The notice's view holds the buttons and the buttons hold their handlers, so a strong pointer
    // here would keep the notice alive for good.
    std::weak_ptr<PLRVNonParticipantViewController> weak = notice;
    auto website = noticeButton("VISIT_FEEDBACK_PORTAL", 290, width);
    website->addTarget(
        [weak](Panelry::Control &sender) {
            if (auto self = weak.lock())
                self->didTapSprantleWebsite(&sender);
        },
        Panelry::kEventTouchUpInside);
    // The first button ends at 334 (290 + 44), so 344 leaves a gap of 10.
    auto signOut = noticeButton("SIGNOUT", 344, width);
    signOut->addTarget(
        [weak](Panelry::Control &sender) {
            if (auto self = weak.lock())
                self->didTapSignOut(&sender);
        },
        Panelry::kEventTouchUpInside);
    notice->view()->addSubview(website);
    notice->view()->addSubview(signOut);
    notice->setSignOutButton(signOut);
    return notice;
}

// The project list is the lists' scene; a storyboard without it still gets a working root.
Panelry::ViewControllerRef projectListOrPlaceholder(Panelry::Storyboard &storyboard) {
    try {
        return storyboard.instantiateViewControllerWithIdentifier(PLRProjectListScene);
    } catch (const std::exception &error) {
        // Logged and answered with a blank controller, because an exception let through here would
        // stop the root from being built at all.
        PLRLog::logError(PLR_CALLER("PLRRegisterRootScenes"), "No project list scene: %@",
                         std::string(error.what()));
        return std::make_shared<Panelry::ViewController>();
    }
}

} // namespace

void PLRRegisterRootScenes(Panelry::Storyboard &storyboard) {
    // Weak because the storyboard stores the factories that capture it. The caller has to hold it
    // in a shared_ptr, or the root's factory finds nothing and returns null.
    std::weak_ptr<Panelry::Storyboard> weakStoryboard = storyboard.weak_from_this();
    // Makes a factory for one scene that looks it up only when called, so the scene may be
    // registered later than the segue naming it. Only the pointer to the identifier is captured,
    // not its characters, so it has to be a constant that outlives the storyboard.
    auto sceneOf = [weakStoryboard](const char *identifier) {
        return [weakStoryboard, identifier]() -> Panelry::ViewControllerRef {
            auto board = weakStoryboard.lock();
            return board ? board->instantiateViewControllerWithIdentifier(identifier) : nullptr;
        };
    };

    storyboard.registerScene(PLRRootSplitViewController::kEmptyStackScene, [] {
        return Panelry::NavigationController::make(std::make_shared<PLREmptyViewController>());
    });
    storyboard.registerScene(PLRConnectivityErrorNoticeScene, [] {
        return makeNotice<PLRSimpleTextNoticeController>("CONNECTION_ERROR_TITLE",
                                                         "CONNECTION_ERROR_MESSAGE");
    });
    storyboard.registerScene(PLRVersionOutdatedNoticeScene, [] {
        return makeNotice<PLRSimpleTextNoticeController>("VERSION_OUTDATED_TITLE",
                                                         "VERSION_OUTDATED_MESSAGE");
    });
    storyboard.registerScene(PLRNonParticipantNoticeScene, makeNonParticipantNotice);

    storyboard.registerScene(
        PLRRootSplitViewScene, [weakStoryboard, sceneOf]() -> Panelry::ViewControllerRef {
            auto board = weakStoryboard.lock();
            if (!board)
                return nullptr;
            auto root = std::make_shared<PLRRootSplitViewController>();
            root->setStoryboard(board);
            root->addSegue(PLRRootSplitViewController::kLoginFlowSegue, Panelry::SegueKind::Modal,
                           sceneOf(PLRLoginFlowScene));
            root->addSegue(PLRRootSplitViewController::kNonParticipantSegue, Panelry::SegueKind::Modal,
                           sceneOf(PLRNonParticipantNoticeScene));
            root->addSegue(PLRRootSplitViewController::kConnectivityErrorSegue, Panelry::SegueKind::Modal,
                           sceneOf(PLRConnectivityErrorNoticeScene));
            root->addSegue(PLRRootSplitViewController::kVersionOutdatedSegue, Panelry::SegueKind::Modal,
                           sceneOf(PLRVersionOutdatedNoticeScene));
            auto primary = projectListOrPlaceholder(*board);
            // The primary pane has to be a navigation stack. A list scene that already is one is
            // used as it stands, so stacks are not nested; a plain controller, such as the
            // placeholder, is wrapped.
            if (!dynamic_cast<Panelry::NavigationController *>(primary.get()))
                primary = Panelry::NavigationController::make(primary);
            // The primary pane goes first and the detail second. Two controllers is also the count
            // PLRShowsTwoPanes tests for, so the empty stack matters even before there is any
            // detail to show.
            root->setViewControllers({primary, board->instantiateViewControllerWithIdentifier(
                                                   PLRRootSplitViewController::kEmptyStackScene)});
            return root;
        });
}
