/*
 * Registers factories that build the login screens on demand and find each other by scene
 * identifier. The flow's factory asks the storyboard for its root screen at once, but for the
 * agreement only through its segue's own factory.
 */
#include "login/PLRLoginScenes.h"

#include "login/PLRLoginFlowViewController.h"
#include "login/PLRLoginViewController.h"
#include "login/PLRSubmissionAgreementViewController.h"
#include "login/PLRVLegalViewController.h"

#include <Panelry/containers.h>

void PLRRegisterLoginScenes(Panelry::Storyboard &storyboard) {
    // The storyboard keeps these factories, so a strong reference in them would make it own
    // itself. It must already be held by a shared_ptr: otherwise this pointer is empty and the
    // flow comes up without its sign-in root.
    std::weak_ptr<Panelry::Storyboard> weakStoryboard = storyboard.weak_from_this();

    storyboard.registerScene(PLRSignInSceneIdentifier,
                             [] { return std::make_shared<PLRLoginViewController>(); });

    storyboard.registerScene(PLRLoginFlowSceneIdentifier, [weakStoryboard] {
        auto flow = std::make_shared<PLRLoginFlowViewController>();
        auto scenes = weakStoryboard.lock();
        if (!scenes)
            return Panelry::ViewControllerRef(flow);
        flow->setStoryboard(scenes);
        flow->pushViewController(scenes->instantiateViewControllerWithIdentifier(PLRSignInSceneIdentifier),
                                 false);
        // Full screen, so that the flow appears again (and decides again) when the agreement goes.
        flow->addSegue("PLRStartupLicensePresentation", Panelry::SegueKind::Modal, [weakStoryboard] {
            auto inner = weakStoryboard.lock();
            return inner ? inner->instantiateViewControllerWithIdentifier(PLRLegalAgreementSceneIdentifier)
                         : nullptr;
        });
        return Panelry::ViewControllerRef(flow);
    });

    storyboard.registerScene(PLRLegalAgreementSceneIdentifier, [] {
        // Wrapped in a navigation controller because the agreement's accept and decline buttons
        // are navigation bar items.
        return Panelry::ViewControllerRef(
            Panelry::NavigationController::make(std::make_shared<PLRVLegalViewController>()));
    });

    // Shown over the bug-form editor (PLRAddPrivacyNoticeSegue declares the editor's segue to it).
    storyboard.registerScene(PLRPrivacyNoticeSceneIdentifier,
                             [] { return std::make_shared<PLRSubmissionAgreementViewController>(); });
}
