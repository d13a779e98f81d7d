// Whether a list sits in a split view that shows two panes (so it has a detail pane to update).
#pragma once

#include <Panelry/containers.h>

inline bool PLRShowsTwoPanes(const Panelry::ViewController &controller) {
    auto *split = controller.splitViewController();
    return split && split->viewControllers().size() == 2;
}
