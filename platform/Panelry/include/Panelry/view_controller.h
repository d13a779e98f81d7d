// View controllers: the view they own, the appearance lifecycle, children, modal presentation and
// dismissal, popover anchors, storyboards with scenes and segues declared in code, and unwinding.
//
// Invariants:
// - Appearance calls come in pairs and in order: will-appear, did-appear, will-disappear,
//   did-disappear; a controller never gets two will-appear calls in a row.
// - A controller presents at most one controller. Presenting from a controller that presents, or
//   that is being presented or dismissed, is refused and logged ("presentation" events).
// - Transitions end on a later main-queue turn (a test pumps); while transitions are held
//   (Transitions::setHold) they stay in flight. Dismissing with nothing presented still calls its
//   completion, on the next main-queue turn.
// - An unwind goes to the nearest ancestor (parents, then presenters) that has the unwind action.
#pragma once

#include <Panelry/bar_items.h>
#include <Panelry/view.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Panelry {

class ViewController;
class NavigationController;
class SplitViewController;
class Storyboard;
using ViewControllerRef = std::shared_ptr<ViewController>;

enum class ModalPresentationStyle {
    Automatic = -2,
    None = -1,
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
    Popover = 7,
};

enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };
enum class SizeClass { Unspecified = 0, Compact = 1, Regular = 2 };

struct TraitCollection {
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    SizeClass horizontalSizeClass = SizeClass::Unspecified;
    SizeClass verticalSizeClass = SizeClass::Unspecified;
    std::string preferredContentSizeCategory = "UICTContentSizeCategoryL";
    double displayScale = 2;
    bool operator==(const TraitCollection &) const = default;
};

// Where a popover points: a view and a rectangle in it, or a bar item.
struct PopoverAnchor {
    std::weak_ptr<View> sourceView;
    std::optional<Rect> sourceRect;
    std::weak_ptr<BarButtonItem> barButtonItem;
    unsigned permittedArrowDirections = 15;
    bool hasAnchor() const { return !sourceView.expired() || !barButtonItem.expired(); }
};

struct StoryboardSegue {
    std::string identifier;
    ViewControllerRef source;
    ViewControllerRef destination;
    bool unwind = false;
};

enum class SegueKind { Modal, Push, Show, ShowDetail };

// Posted on the default centre once a dismissal has ended (after its completion), with the
// controller that presented the dismissed one as object.
inline constexpr const char *kViewControllerDidDismissNotification =
    "PanelryViewControllerDidDismissNotification";

// The process-wide switch that keeps transitions in flight, and the count of those in flight.
class Transitions {
public:
    static void setHold(bool hold);
    static bool isHeld();
    static size_t inFlight();
    // Queues the end of a transition (on the main queue, or held).
    static void finishLater(std::function<void()> finish);
};

class ViewController : public std::enable_shared_from_this<ViewController>, public RuntimePeerSlot {
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    virtual std::string className() const { return "ViewController"; }

    // ---- The view ----
    // Loads the view on first use (loadView, then viewDidLoad).
    const ViewRef &view();
    bool isViewLoaded() const { return static_cast<bool>(view_); }
    void setView(ViewRef view);
    virtual void loadView();
    virtual void viewDidLoad() {}

    // ---- Lifecycle ----
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    // Called by the layout pass before the view's constraints are solved.
    virtual void updateViewConstraints() {}
    void setNeedsUpdateConstraints() { needsUpdateViewConstraints_ = true; }
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void didReceiveMemoryWarning() {}
    virtual void traitCollectionDidChange(const TraitCollection &previous) { (void)previous; }
    virtual void willMoveToParentViewController(ViewController *parent) { (void)parent; }
    virtual void didMoveToParentViewController(ViewController *parent) { (void)parent; }
    // Zero-height views at the top and bottom of the content area, for constraints to pin to
    // (added to the view, hidden, on first use).
    const ViewRef &topLayoutGuide();
    const ViewRef &bottomLayoutGuide();
    // Runs the view's layout pass between the two layout calls.
    void layoutViewIfNeeded();
    bool isVisible() const { return appearance_ == Appearance::Appeared; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    const TraitCollection &traitCollection() const { return traits_; }
    // Sets the traits of this controller and its children, calling traitCollectionDidChange.
    void setTraitCollection(const TraitCollection &traits);

    // ---- Titles and bars ----
    const std::string &title() const { return title_; }
    void setTitle(std::string title);
    NavigationItem &navigationItem() { return navigationItem_; }
    const NavigationItem &navigationItem() const { return navigationItem_; }
    const std::vector<BarItemRef> &toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<BarItemRef> items, bool animated = false);
    virtual int preferredStatusBarStyle() const { return 0; }
    virtual bool prefersStatusBarHidden() const { return false; }
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size s) { preferredContentSize_ = s; }
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // A bar item titled "Edit"/"Done" that toggles editing.
    BarItemRef editButtonItem();

    // ---- Containment ----
    ViewController *parentViewController() const { return parent_; }
    const std::vector<ViewControllerRef> &childViewControllers() const { return children_; }
    void addChildViewController(const ViewControllerRef &child);
    void removeFromParentViewController();
    NavigationController *navigationController() const;
    SplitViewController *splitViewController() const;
    // The children that are on screen while this controller is (containers answer theirs).
    virtual std::vector<ViewController *> visibleChildren() const;

    // ---- Presentation ----
    void presentViewController(const ViewControllerRef &controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents (or, when it presents nothing, what presents it).
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    const ViewControllerRef &presentedViewController() const { return presented_; }
    ViewController *presentingViewController() const { return presenting_; }
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }
    PopoverAnchor &popoverPresentationController() { return popover_; }
    // Whether this controller is the context its presented sheets and alerts show over.
    bool definesPresentationContext() const { return definesContext_; }
    void setDefinesPresentationContext(bool on) { definesContext_ = on; }
    // The style the presentation actually used (popovers adapt to full screen on a phone).
    ModalPresentationStyle shownPresentationStyle() const { return shownStyle_; }
    // Where a popover or sheet shows, in window coordinates (its anchor, or the window's centre).
    std::optional<Rect> shownAnchorRect() const { return shownAnchor_; }
    virtual void showViewController(const ViewControllerRef &controller, std::any sender);
    virtual void showDetailViewController(const ViewControllerRef &controller, std::any sender);

    // ---- Segues ----
    using SceneFactory = std::function<ViewControllerRef()>;
    void addSegue(std::string identifier, SegueKind kind, SceneFactory destination);
    // Performs a declared segue (raises the invalid-argument exception for an unknown identifier).
    virtual void performSegueWithIdentifier(const std::string &identifier, std::any sender);
    virtual bool shouldPerformSegueWithIdentifier(const std::string &identifier, std::any sender) {
        (void)identifier;
        (void)sender;
        return true;
    }
    virtual void prepareForSegue(StoryboardSegue &segue, std::any sender) {
        (void)segue;
        (void)sender;
    }
    void addUnwindAction(std::string identifier, std::function<void(StoryboardSegue &)> action);
    virtual bool canPerformUnwindSegueAction(const std::string &identifier) const;
    // Unwinds from this controller; false (logged) when no ancestor has the action.
    bool performUnwindSegue(const std::string &identifier, std::any sender);
    const std::shared_ptr<Storyboard> &storyboard() const { return storyboard_; }
    void setStoryboard(std::shared_ptr<Storyboard> s) { storyboard_ = std::move(s); }

    // ---- Appearance plumbing (containers and the window use it) ----
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Appearance appearance() const { return appearance_; }
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    // A short name for logs and the dump: the class name, with the title when there is one.
    std::string describe() const;

protected:
    void setParent(ViewController *parent) { parent_ = parent; }
    void adoptChild(const ViewControllerRef &child);
    void dropChild(const ViewController &child);
    void finishDismissal(bool animated, std::function<void()> completion);

private:
    ViewController *topOfChain();
    struct SegueDeclaration {
        SegueKind kind;
        SceneFactory destination;
    };

    ViewRef view_;
    ViewRef topGuide_;
    ViewRef bottomGuide_;
    std::string title_;
    NavigationItem navigationItem_;
    std::vector<BarItemRef> toolbarItems_;
    BarItemRef editItem_;
    Size preferredContentSize_;
    bool editing_ = false;
    ViewController *parent_ = nullptr;
    std::vector<ViewControllerRef> children_;
    ViewControllerRef presented_;
    ViewController *presenting_ = nullptr;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool transitioning_ = false;
    bool needsUpdateViewConstraints_ = true;
    bool coveredPresenter_ = false; // this presentation made the presenter disappear
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
    ModalPresentationStyle shownStyle_ = ModalPresentationStyle::FullScreen;
    std::optional<Rect> shownAnchor_;
    PopoverAnchor popover_;
    bool definesContext_ = false;
    Appearance appearance_ = Appearance::Disappeared;
    bool appearanceAnimated_ = false;
    TraitCollection traits_;
    std::map<std::string, SegueDeclaration> segues_;
    std::map<std::string, std::function<void(StoryboardSegue &)>> unwinds_;
    std::shared_ptr<Storyboard> storyboard_;
};

// The controller whose view `view` is (loaded or set), or nullptr.
ViewController *viewControllerForView(const View &view);

// Scenes by identifier, made in code.
class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    static std::shared_ptr<Storyboard> make(std::string name);
    const std::string &name() const { return name_; }
    void registerScene(std::string identifier, ViewController::SceneFactory factory);
    void setInitialScene(std::string identifier) { initial_ = std::move(identifier); }
    // Raises the invalid-argument exception for an unknown identifier.
    ViewControllerRef instantiateViewControllerWithIdentifier(const std::string &identifier);
    ViewControllerRef instantiateInitialViewController();

private:
    std::string name_;
    std::string initial_;
    std::map<std::string, ViewController::SceneFactory> scenes_;
};

} // namespace Panelry
