/*
 * Chooses which navigation stack to pop when a child screen is done.
 */
#include "editor/PLRBugFormChildViewController.h"

#include <Panelry/containers.h>

void PLRBugFormChildViewController::popFirstSplitChildStack(bool animated) {
    Panelry::NavigationController *stack = nullptr;
    if (auto *split = splitViewController(); split && !split->viewControllers().empty())
        stack = dynamic_cast<Panelry::NavigationController *>(split->viewControllers().front().get());
    // Also reached when the split view's first child is not a navigation controller, as the cast
    // then gives null.
    if (!stack)
        stack = navigationController();
    if (stack)
        stack->popViewControllerAnimated(animated);
}
