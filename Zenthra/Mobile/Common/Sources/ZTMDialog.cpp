/*
 * Presents and dismisses a dialog through its parent controller and lets one transition run at a
 * time. A request first looks at the shared flag: if it is set, a delayed task repeats the
 * request, otherwise the presentation state is checked, the flag is set and the transition starts.
 * The view callbacks clear the flag again and swap the status-bar style in and out. The alert view
 * at the end works apart from this and reports visibility changes to its delegate.
 */
#include "ZTMDialog.h"

#include <Panelry/application.h>

#include <dispatch/queue.h>

#include <chrono>

namespace {
// Main thread only, like every dialog.
bool onFlight = false;
constexpr auto kRetryDelay = std::chrono::milliseconds(100);
} // namespace

ZTMDialog::~ZTMDialog() { onFlight = false; }

bool ZTMDialog::dialogOnFlight() { return onFlight; }

void ZTMDialog::setDialogOnFlight(bool value) { onFlight = value; }

void ZTMDialog::showWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) {
    showWithOptions({parent, animated});
}

void ZTMDialog::hideWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) {
    hideWithOptions({parent, animated});
}

// Having a presenter isn't enough: it must still be presenting this very dialog and not another
// controller.
bool ZTMDialog::isPresented() const {
    auto *presenter = presentingViewController();
    return presenter && presenter->presentedViewController().get() == this;
}

// The options are taken by value because the caller's reference may be gone when the delay ends.
void ZTMDialog::retryLater(bool show, ZTMDialogOptions options) {
    std::weak_ptr<ZTMDialog> weak = std::static_pointer_cast<ZTMDialog>(shared_from_this());
    platform::Queue::main()->asyncAfter(kRetryDelay, [weak, show, options = std::move(options)] {
        auto self = weak.lock();
        if (!self)
            return;
        if (show)
            self->showWithOptions(options);
        else
            self->hideWithOptions(options);
    });
}

void ZTMDialog::showWithOptions(const ZTMDialogOptions &options) {
    if (onFlight) {
        retryLater(true, options);
        return;
    }
    if (!options.parent || isPresented() || presentingViewController())
        return;
    // Set before the call, because viewDidAppear may run inside it and clear the flag; setting it
    // afterwards would leave it stuck.
    onFlight = true;
    options.parent->presentViewController(shared_from_this(), options.state);
    // A refused presentation never appears, so nothing else would clear the flag.
    if (!presentingViewController())
        onFlight = false;
}

void ZTMDialog::hideWithOptions(const ZTMDialogOptions &options) {
    if (onFlight) {
        retryLater(false, options);
        return;
    }
    if (!options.parent || !isPresented())
        return;
    onFlight = true;
    // Dismissing can release the last other reference to this dialog, and the check after it still
    // uses its members.
    auto keep = shared_from_this();
    presentingViewController()->dismissViewControllerAnimated(options.state);
    // A dismissal that never started brings no viewDidDisappear, so the flag is cleared here.
    if (!isBeingDismissed() && presentingViewController())
        onFlight = false;
}

void ZTMDialog::viewWillAppear(bool animated) {
    auto &app = Panelry::Application::shared();
    // The old style must be saved before the next line overwrites it, or viewDidDisappear would
    // restore the dialog's own style.
    setSavedStatusBarStyle(app.statusBarStyle());
    app.setStatusBarStyle(statusBarStyle(), animated);
    ViewController::viewWillAppear(animated);
}

void ZTMDialog::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    onFlight = false;
}

void ZTMDialog::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    Panelry::Application::shared().setStatusBarStyle(savedStatusBarStyle(), animated);
    onFlight = false;
}

void ZTMAlertView::setAlpha(double value) {
    // Going from 0.5 to 0.2 also reports "visible", since just the new value is compared with 0.
    if (value != alpha()) {
        if (auto d = ztmAlertViewDelegate()) {
            if (value == 0)
                d->ztmAlertViewWillBecomeInvisible();
            else
                d->ztmAlertViewWillBecomeVisible();
        }
    }
    AlertView::setAlpha(value);
}

std::shared_ptr<ztmAlertViewDelegateProtocol> ZTMAlertView::ztmAlertViewDelegate() const {
    std::lock_guard lock(delegateMutex_);
    return ztmAlertViewDelegate_.lock();
}

void ZTMAlertView::setZtmAlertViewDelegate(std::weak_ptr<ztmAlertViewDelegateProtocol> delegate) {
    std::lock_guard lock(delegateMutex_);
    ztmAlertViewDelegate_ = std::move(delegate);
}
