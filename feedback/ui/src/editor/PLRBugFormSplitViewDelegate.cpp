/*
 * Answers the split view's collapse and expand questions without keeping state: whichever way it
 * changes, the pane returned is the one at the front of its list at that moment.
 */
#include "editor/PLRBugFormSplitViewDelegate.h"

namespace {
Panelry::ViewControllerRef firstChild(Panelry::SplitViewController &split) {
    const auto &panes = split.viewControllers();
    // An empty pane list gives null, because front() on an empty vector is undefined.
    return panes.empty() ? nullptr : panes.front();
}
} // namespace

bool PLRBugFormSplitViewDelegate::collapseSecondaryViewController(Panelry::SplitViewController &split,
                                                                  Panelry::ViewController &secondary,
                                                                  Panelry::ViewController &primary) {
    (void)split;
    (void)secondary;
    (void)primary;
    return true;
}

Panelry::ViewControllerRef
PLRBugFormSplitViewDelegate::primaryViewControllerForCollapsing(Panelry::SplitViewController &split) {
    return firstChild(split);
}

Panelry::ViewControllerRef
PLRBugFormSplitViewDelegate::primaryViewControllerForExpanding(Panelry::SplitViewController &split) {
    return firstChild(split);
}
