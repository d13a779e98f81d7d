#include "login/PLRLoginFlowViewController.h"

#include <PlumoraData/login_manager.h>

#include <dispatch/queue.h>

void PLRLoginFlowViewController::viewDidAppear(bool animated) {
    Panelry::NavigationController::viewDidAppear(animated);
    // The appearance is reported from inside the transition that brought the flow up (or took a
    // screen off it); a presentation or unwind started here must wait for that transition to end.
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    platform::Queue::main()->async([weakSelf] {
        if (auto self = std::dynamic_pointer_cast<PLRLoginFlowViewController>(weakSelf.lock()))
            self->continueFlow();
    });
}

void PLRLoginFlowViewController::continueFlow() {
    if (!isVisible())
        return;
    uint64_t pending = pendingUI_.load();
    if (pending & PLRStartupUILegalAgreement) {
        performSegueWithIdentifier("PLRStartupLicensePresentation", {});
        pendingUI_.fetch_and(~PLRStartupUILegalAgreement);
    } else if (!(pending & PLRStartupUISignIn)) {
        performUnwindSegue("PLRUnwindLoginFlow", {});
    }
    // Otherwise a sign-in is pending: the sign-in screen, the flow's root, stays.
}
