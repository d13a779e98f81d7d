// The bug-form stack's split view delegate: a collapsing split view always discards the secondary
// pane, and the editor's navigation stack (the first child) is the primary either way.
#pragma once

#include <Panelry/containers.h>

class PLRBugFormSplitViewDelegate : public Panelry::SplitViewControllerDelegate {
public:
    bool collapseSecondaryViewController(Panelry::SplitViewController &split,
                                         Panelry::ViewController &secondary,
                                         Panelry::ViewController &primary) override;
    Panelry::ViewControllerRef primaryViewControllerForCollapsing(Panelry::SplitViewController &split);
    Panelry::ViewControllerRef
    primaryViewControllerForExpanding(Panelry::SplitViewController &split) override;
};
