// Container controllers: the navigation stack (push, pop, bars, prompt, toolbar) and the split
// view (two panes, display modes, collapse and expand with their delegate calls, show detail).
//
// Invariants:
// - A navigation stack is never empty once it has a root; only its top controller is on screen.
// - A split view holds one controller (collapsed) or two (primary, secondary); the delegate is
//   asked first and the platform's default applies when it declines.
#pragma once

#include <Panelry/view_controller.h>

namespace Panelry {

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController &, ViewController &, bool) {}
    virtual void didShowViewController(NavigationController &, ViewController &, bool) {}
};

class NavigationController : public ViewController {
public:
    NavigationController() = default;
    explicit NavigationController(const ViewControllerRef &root);
    static std::shared_ptr<NavigationController> make(const ViewControllerRef &root = nullptr);
    std::string className() const override { return "NavigationController"; }

    const std::vector<ViewControllerRef> &viewControllers() const { return stack_; }
    void setViewControllers(std::vector<ViewControllerRef> controllers, bool animated);
    void pushViewController(const ViewControllerRef &controller, bool animated);
    ViewControllerRef popViewControllerAnimated(bool animated);
    std::vector<ViewControllerRef> popToRootViewControllerAnimated(bool animated);
    std::vector<ViewControllerRef> popToViewController(const ViewController &controller, bool animated);
    ViewControllerRef topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The top controller, or what it presents.
    ViewControllerRef visibleViewController() const;
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> d) { delegate_ = std::move(d); }
    // The back button's title on the top screen: the back item's, the previous title, or "Back".
    std::string backButtonTitle() const;
    // A person's tap on the back button.
    bool tapBack();

    std::vector<ViewController *> visibleChildren() const override;
    void showViewController(const ViewControllerRef &controller, std::any sender) override;

    void loadView() override;

private:
    void transition(const ViewControllerRef &from, const ViewControllerRef &to, bool animated);
    // Keeps the top controller's view (only) inside this controller's view.
    void syncViews();
    std::vector<ViewControllerRef> stack_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
};

enum class SplitDisplayMode { Automatic = 0, PrimaryHidden = 1, AllVisible = 2, PrimaryOverlay = 3 };

class SplitViewControllerDelegate {
public:
    virtual ~SplitViewControllerDelegate() = default;
    // True: the secondary was handled (dropped); false: the platform collapses as usual.
    virtual bool collapseSecondaryViewController(SplitViewController &, ViewController &secondary,
                                                 ViewController &primary) {
        (void)secondary;
        (void)primary;
        return false;
    }
    // The primary to use after expanding, or nullptr for the platform's choice.
    virtual ViewControllerRef primaryViewControllerForExpanding(SplitViewController &) { return nullptr; }
    // The secondary to use after expanding, or nullptr for the platform's choice.
    virtual ViewControllerRef separateSecondaryViewController(SplitViewController &,
                                                              ViewController &primary) {
        (void)primary;
        return nullptr;
    }
    // True when the delegate showed it itself.
    virtual bool showDetailViewController(SplitViewController &, const ViewControllerRef &, std::any) {
        return false;
    }
};

class SplitViewController : public ViewController {
public:
    static std::shared_ptr<SplitViewController> make() { return std::make_shared<SplitViewController>(); }
    std::string className() const override { return "SplitViewController"; }

    const std::vector<ViewControllerRef> &viewControllers() const { return panes_; }
    void setViewControllers(std::vector<ViewControllerRef> controllers);
    SplitDisplayMode preferredDisplayMode() const { return preferredMode_; }
    void setPreferredDisplayMode(SplitDisplayMode m) { preferredMode_ = m; }
    SplitDisplayMode displayMode() const;
    // The item that hides and shows the primary pane, for a detail screen's bar; one per split view.
    // It is hidden while the split view is collapsed.
    BarItemRef displayModeButtonItem();
    bool isCollapsed() const { return collapsed_; }
    void setDelegate(std::weak_ptr<SplitViewControllerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<SplitViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // The horizontal size class turning compact collapses, turning regular expands.
    void collapse();
    void expand();
    void traitCollectionDidChange(const TraitCollection &previous) override;

    void showDetailViewController(const ViewControllerRef &controller, std::any sender) override;
    std::vector<ViewController *> visibleChildren() const override;
    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    // Keeps the panes' views, side by side, inside this controller's view.
    void syncViews();
    std::vector<ViewControllerRef> panes_;
    SplitDisplayMode preferredMode_ = SplitDisplayMode::Automatic;
    bool collapsed_ = false;
    std::weak_ptr<SplitViewControllerDelegate> delegate_;
    BarItemRef displayModeButton_;
};

} // namespace Panelry
