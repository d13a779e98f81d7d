// The scene "PLRBugFormStack": a split view controller whose first child is a navigation stack
// topped by the bug-form editor, with the editor's bar items, segues and privacy unwinds.
#pragma once

#include "editor/PLRBugFormTableViewController.h"

#include <Panelry/containers.h>

#include <memory>

inline constexpr const char *PLRBugFormStackScene = "PLRBugFormStack";

// `maximumUploadSize`: the editor's packed-submission limit (tests lower it).
std::shared_ptr<Panelry::SplitViewController>
PLRMakeBugFormStack(const std::shared_ptr<Panelry::Storyboard> &storyboard,
                    double maximumUploadSize = PLRMaximumUploadSize);
// The editor at the top of a stack made by PLRMakeBugFormStack.
std::shared_ptr<PLRBugFormTableViewController>
PLRBugFormEditorOfStack(const Panelry::ViewControllerRef &stack);
