// The root split view's collapse and expand rules: an empty detail beside the project list is
// dropped when collapsing, and a mailbox list on top of the primary stack is what separates out.
#include "shell/AppDelegate.h"

#include "common/PLRVDetailViewController.h"
#include "root/PLRRootSplitViewController.h"

namespace {

// The areas do not see each other's classes; the lists are known by their class names.
constexpr const char *kProjectListClass = "PLRProjectListViewController";
constexpr const char *kInboxItemsClass = "PLRInboxItemsViewController";

Panelry::NavigationController *firstStack(Panelry::SplitViewController &split) {
    return split.viewControllers().empty()
               ? nullptr
               : dynamic_cast<Panelry::NavigationController *>(split.viewControllers().front().get());
}

bool showsMailboxList(Panelry::SplitViewController &split) {
    auto *stack = firstStack(split);
    return stack && stack->topViewController() && stack->topViewController()->className() == kInboxItemsClass;
}

} // namespace

bool AppDelegate::collapseSecondaryViewController(Panelry::SplitViewController &,
                                                  Panelry::ViewController &secondary,
                                                  Panelry::ViewController &primary) {
    auto *secondaryStack = dynamic_cast<Panelry::NavigationController *>(&secondary);
    auto *primaryStack = dynamic_cast<Panelry::NavigationController *>(&primary);
    if (!secondaryStack || !primaryStack || secondaryStack->viewControllers().empty() ||
        !primaryStack->topViewController())
        return false;
    return dynamic_cast<PLREmptyViewController *>(secondaryStack->viewControllers().front().get()) &&
           primaryStack->topViewController()->className() == kProjectListClass;
}

Panelry::ViewControllerRef
AppDelegate::primaryViewControllerForExpanding(Panelry::SplitViewController &split) {
    return showsMailboxList(split) ? split.viewControllers().front() : nullptr;
}

Panelry::ViewControllerRef AppDelegate::separateSecondaryViewController(Panelry::SplitViewController &split,
                                                                        Panelry::ViewController &) {
    if (!showsMailboxList(split) || !split.storyboard())
        return nullptr;
    return split.storyboard()->instantiateViewControllerWithIdentifier(
        PLRRootSplitViewController::kEmptyStackScene);
}
