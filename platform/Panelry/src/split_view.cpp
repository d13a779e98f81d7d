// The split view: panes, collapse and expand through the delegate, show detail.
#include <Panelry/containers.h>

#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>

#include <algorithm>

namespace Panelry {
namespace {
// Appearing counts too, so a pane changed halfway through the split view's own appearance still
// gets its transitions.
bool onScreen(const ViewController &vc) {
    return vc.appearance() == ViewController::Appearance::Appeared ||
           vc.appearance() == ViewController::Appearance::Appearing;
}
} // namespace

// Panes missing from the new list are told they disappear and are then detached, before panes_ is
// replaced. The new views are put in place next, and only then are the controllers adopted and
// told they appear. Appearance calls are made only while the split view itself is on screen.
void SplitViewController::setViewControllers(std::vector<ViewControllerRef> controllers) {
    requireMainThread("-[SplitViewController setViewControllers:]");
    // Appearance callbacks run outside code that could drop the last reference to this split view.
    auto keep = shared_from_this();
    bool visible = onScreen(*this);
    for (auto &old : panes_)
        if (std::find(controllers.begin(), controllers.end(), old) == controllers.end()) {
            if (visible) {
                old->beginAppearanceTransition(false, false);
                old->endAppearanceTransition();
            }
            old->removeFromParentViewController();
        }
    panes_ = std::move(controllers);
    // A collapsed split view holds one pane, so the rest of the list is cut off. expand must
    // therefore clear collapsed_ before it calls this.
    if (collapsed_ && panes_.size() > 1)
        panes_.resize(1);
    syncViews();
    for (auto &vc : panes_) {
        if (vc->parentViewController() != this)
            adoptChild(vc);
        if (visible) {
            vc->beginAppearanceTransition(true, false);
            vc->endAppearanceTransition();
        }
    }
}

void SplitViewController::loadView() {
    ViewController::loadView();
    view()->setBackgroundColor(std::nullopt);
}

// Makes the container's subviews match panes_ and sets their frames. It can be repeated freely:
// views already in place are only given their frame and hidden state again, which is how layout
// passes use it.
void SplitViewController::syncViews() {
    const ViewRef &container = view();
    std::vector<ViewRef> wanted;
    for (auto &p : panes_)
        wanted.push_back(p->view());
    // A copy, because removeFromSuperview changes the container's own list during the loop.
    auto subviews = container->subviews();
    for (auto &child : subviews)
        if (std::find(wanted.begin(), wanted.end(), child) == wanted.end())
            child->removeFromSuperview();
    Rect b = container->bounds();
    bool sideBySide = wanted.size() > 1 && displayMode() != SplitDisplayMode::PrimaryHidden;
    // The primary takes 320 points but at most half the width: 1024 gives 320 and leaves 704 for
    // the detail, 500 gives 250 each. Alone, it takes the full width.
    double primaryWidth = sideBySide ? std::min(320.0, b.width() / 2) : b.width();
    for (size_t i = 0; i < wanted.size(); ++i) {
        Rect frame = i == 0 ? Rect::make(0, 0, primaryWidth, b.height())
                            : Rect::make(sideBySide ? primaryWidth : 0, 0,
                                         b.width() - (sideBySide ? primaryWidth : 0), b.height());
        wanted[i]->setFrame(frame);
        // In PrimaryHidden mode the primary stays a subview and is only hidden, while the detail
        // starts at 0 and fills the container.
        wanted[i]->setHidden(i == 0 && wanted.size() > 1 && !sideBySide);
        if (wanted[i]->superview() != container.get())
            container->addSubview(wanted[i]);
    }
}

void SplitViewController::viewWillLayoutSubviews() { syncViews(); }

// Automatic is resolved here to AllVisible, so callers compare against the mode in effect, not the
// one that was set.
SplitDisplayMode SplitViewController::displayMode() const {
    return preferredMode_ == SplitDisplayMode::Automatic ? SplitDisplayMode::AllVisible : preferredMode_;
}

BarItemRef SplitViewController::displayModeButtonItem() {
    if (!displayModeButton_) {
        // The split view holds the button and the button holds its action, so a strong reference
        // here would keep both alive for good.
        std::weak_ptr<SplitViewController> weak =
            std::static_pointer_cast<SplitViewController>(shared_from_this());
        displayModeButton_ =
            BarButtonItem::withTitle("Display Mode", BarItemStyle::Plain, [weak](BarButtonItem &) {
                auto split = weak.lock();
                if (!split)
                    return;
                split->setPreferredDisplayMode(split->displayMode() == SplitDisplayMode::PrimaryHidden
                                                   ? SplitDisplayMode::AllVisible
                                                   : SplitDisplayMode::PrimaryHidden);
                split->syncViews();
            });
        // collapse and expand update only a button that exists, so one created later has to take
        // on the current state here.
        displayModeButton_->setHidden(collapsed_);
    }
    return displayModeButton_;
}

std::vector<ViewController *> SplitViewController::visibleChildren() const {
    std::vector<ViewController *> out;
    for (auto &p : panes_)
        out.push_back(p.get());
    return out;
}

// A size class that is neither compact nor regular leaves the split view as it is.
void SplitViewController::traitCollectionDidChange(const TraitCollection &previous) {
    ViewController::traitCollectionDidChange(previous);
    if (traitCollection().horizontalSizeClass == SizeClass::Compact)
        collapse();
    else if (traitCollection().horizontalSizeClass == SizeClass::Regular)
        expand();
}

// Leaves only the primary in panes_. The delegate is asked first, and a true answer means it has
// dealt with the secondary's content. Otherwise the secondary's screens are pushed on the primary,
// if that is a navigation controller; if it isn't, the secondary is just removed.
void SplitViewController::collapse() {
    requireMainThread("-[SplitViewController collapse]");
    if (collapsed_)
        return;
    // Set before any callback, so a nested call returns at once. With fewer than two panes the
    // state and the event still change, though nothing moves.
    collapsed_ = true;
    if (displayModeButton_)
        displayModeButton_->setHidden(true);
    events::record("split", "collapse");
    if (panes_.size() < 2)
        return;
    auto keep = shared_from_this();
    ViewControllerRef primary = panes_[0];
    ViewControllerRef secondary = panes_[1];
    auto d = delegate();
    bool handled = d && d->collapseSecondaryViewController(*this, *secondary, *primary);
    if (!handled) {
        // The platform's way: the secondary's screens go on top of the primary's stack.
        if (auto *nav = dynamic_cast<NavigationController *>(primary.get())) {
            std::vector<ViewControllerRef> moved;
            if (auto *secondaryNav = dynamic_cast<NavigationController *>(secondary.get())) {
                // The list is taken before the stack is emptied, and the stack is emptied so that
                // no screen belongs to two navigation controllers when it is pushed.
                moved = secondaryNav->viewControllers();
                secondaryNav->setViewControllers({}, false);
            } else {
                moved = {secondary};
            }
            if (onScreen(*secondary)) {
                secondary->beginAppearanceTransition(false, false);
                secondary->endAppearanceTransition();
            }
            // A secondary that isn't a navigation controller is itself the screen pushed below, so
            // it must leave this parent first.
            secondary->removeFromParentViewController();
            panes_ = {primary};
            syncViews();
            for (auto &vc : moved)
                nav->pushViewController(vc, false);
            return;
        }
    }
    if (onScreen(*secondary)) {
        secondary->beginAppearanceTransition(false, false);
        secondary->endAppearanceTransition();
    }
    secondary->removeFromParentViewController();
    panes_ = {primary};
    syncViews();
}

// Rebuilds two panes from one. The delegate may name either; without its help the primary is the
// first pane and the secondary comes from the top of its stack. If neither gives a secondary, the
// split view expands with the primary alone.
void SplitViewController::expand() {
    requireMainThread("-[SplitViewController expand]");
    if (!collapsed_)
        return;
    collapsed_ = false;
    if (displayModeButton_)
        displayModeButton_->setHidden(false);
    events::record("split", "expand");
    if (panes_.empty())
        return;
    auto keep = shared_from_this();
    auto d = delegate();
    ViewControllerRef primary = d ? d->primaryViewControllerForExpanding(*this) : nullptr;
    if (!primary)
        primary = panes_[0];
    ViewControllerRef secondary = d ? d->separateSecondaryViewController(*this, *primary) : nullptr;
    if (!secondary) {
        auto *nav = dynamic_cast<NavigationController *>(primary.get());
        // More than one screen is required so that the primary keeps its root. A stack of A, B, C
        // becomes A, B in the primary and C in the secondary.
        if (nav && nav->viewControllers().size() > 1) {
            ViewControllerRef top = nav->popViewControllerAnimated(false);
            // A screen that is already a navigation controller is used as it is, since wrapping it
            // would nest one in another.
            secondary =
                dynamic_cast<NavigationController *>(top.get()) ? top : NavigationController::make(top);
        }
    }
    std::vector<ViewControllerRef> panes{primary};
    if (secondary)
        panes.push_back(secondary);
    setViewControllers(std::move(panes));
}

// A delegate that answers true ends the matter. With room for two panes the controller replaces
// the secondary; when collapsed or empty it goes on the primary's stack or, without a navigation
// controller there, is presented over the split view.
void SplitViewController::showDetailViewController(const ViewControllerRef &controller, std::any sender) {
    requireMainThread("-[SplitViewController showDetailViewController:sender:]");
    if (!controller)
        return;
    if (auto d = delegate(); d && d->showDetailViewController(*this, controller, sender))
        return;
    if (collapsed_ || panes_.size() < 1) {
        if (!panes_.empty())
            if (auto *nav = dynamic_cast<NavigationController *>(panes_[0].get())) {
                if (auto *detailNav = dynamic_cast<NavigationController *>(controller.get())) {
                    // The screens are moved one by one instead of pushing their navigation
                    // controller onto another; the controller passed in is left with an empty
                    // stack.
                    auto moved = detailNav->viewControllers();
                    detailNav->setViewControllers({}, false);
                    for (auto &vc : moved)
                        nav->pushViewController(vc, true);
                } else {
                    nav->pushViewController(controller, true);
                }
                return;
            }
        presentViewController(controller, true);
        return;
    }
    // Whatever stood after the first pane isn't in this list, so setViewControllers detaches it.
    std::vector<ViewControllerRef> panes{panes_[0], controller};
    setViewControllers(std::move(panes));
}

} // namespace Panelry
