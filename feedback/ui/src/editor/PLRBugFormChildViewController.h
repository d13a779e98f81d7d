// The base of the editor's child screens: a table controller that reports to the editor, which it
// holds weakly.
#pragma once

#include "editor/PLRBugFormChildViewControllerDelegate.h"

#include <Panelry/table_view_controller.h>

#include <memory>

class PLRBugFormChildViewController : public Panelry::TableViewController {
public:
    explicit PLRBugFormChildViewController(int style = 1) : Panelry::TableViewController(style) {}
    std::string className() const override { return "PLRBugFormChildViewController"; }

    std::shared_ptr<PLRBugFormChildViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PLRBugFormChildViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

protected:
    // Pops the navigation stack of the split view's first child (the stack the child was pushed on
    // when the split view is collapsed), else this screen's own stack.
    void popFirstSplitChildStack(bool animated);

private:
    std::weak_ptr<PLRBugFormChildViewControllerDelegate> delegate_;
};
