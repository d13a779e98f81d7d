// View controllers: view loading, appearance, containment, titles and the edit item.
#include <Panelry/view_controller.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/main_thread.h>

#include <algorithm>
#include <foundation/error.h>

namespace Panelry {

// Manages a controller's view and its place among other controllers. The view is loaded on the
// first call to view(); begin and endAppearanceTransition() then move appearance_ through its
// states and pass each step on to the visible children, with layout done just before
// viewDidAppear(). Children are shared references, while the links back to a parent, presenter or
// controller are plain pointers that must be cleared when either side goes. Storyboards create
// controllers from factories registered by identifier.
ViewController::ViewController() = default;

ViewController::~ViewController() {
    // The view or the presented controller may have been taken over by another controller, so a
    // link is cleared only while it still names this one.
    if (view_ && view_->controller_ == this)
        view_->controller_ = nullptr;
    for (auto &child : children_)
        child->parent_ = nullptr;
    if (presented_ && presented_->presenting_ == this)
        presented_->presenting_ = nullptr;
}

const ViewRef &ViewController::view() {
    if (!view_) {
        loadView();
        // An override of loadView() may set no view, in which case a plain one of screen size
        // stands in.
        if (!view_)
            view_ = View::make(Application::shared().screen().bounds());
        view_->controller_ = this;
        // Runs once view_ and its controller link are set, so calling view() inside viewDidLoad()
        // returns the view instead of loading again.
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(ViewRef view) {
    requireMainThread("-[ViewController setView:]");
    // The old view is released from this controller only if no other has claimed it.
    if (view_ && view_->controller_ == this)
        view_->controller_ = nullptr;
    view_ = std::move(view);
    if (view_)
        view_->controller_ = this;
}

ViewController *viewControllerForView(const View &view) { return view.owningViewController(); }

void ViewController::loadView() {
    setView(View::make(Application::shared().screen().bounds()));
    view_->setBackgroundColor(Color::whiteColor());
}

const ViewRef &ViewController::topLayoutGuide() {
    if (!topGuide_) {
        // Asking for a guide loads the view. The guide is a hidden view of zero height, usable as
        // an anchor without showing anything.
        topGuide_ = View::make(Rect::make(0, 0, view()->frame().width(), 0));
        topGuide_->setHidden(true);
        view()->addSubview(topGuide_);
    }
    return topGuide_;
}

const ViewRef &ViewController::bottomLayoutGuide() {
    if (!bottomGuide_) {
        // In a 320 by 480 view this sits at y 480, along the bottom edge.
        bottomGuide_ = View::make(Rect::make(0, view()->frame().height(), view()->frame().width(), 0));
        bottomGuide_->setHidden(true);
        view()->addSubview(bottomGuide_);
    }
    return bottomGuide_;
}

void ViewController::layoutViewIfNeeded() {
    // Layout doesn't force a view to load.
    if (!view_)
        return;
    // The guides follow the view's current size before constraints are updated and solved, so
    // anything tied to them uses fresh edges.
    if (bottomGuide_)
        bottomGuide_->setFrame(Rect::make(0, view_->frame().height(), view_->frame().width(), 0));
    if (topGuide_)
        topGuide_->setFrame(Rect::make(0, 0, view_->frame().width(), 0));
    if (needsUpdateViewConstraints_) {
        // Lowered first, so a request made inside updateViewConstraints() is kept for the next
        // layout.
        needsUpdateViewConstraints_ = false;
        updateViewConstraints();
    }
    viewWillLayoutSubviews();
    view_->layoutIfNeeded();
    viewDidLayoutSubviews();
}

void ViewController::setTraitCollection(const TraitCollection &traits) {
    requireMainThread("-[ViewController setTraitCollection:]");
    TraitCollection previous = traits_;
    traits_ = traits;
    // The new traits are already in place when the hook runs, and it receives the old ones.
    // Children and the presented controller are updated even without a change here, since theirs
    // may differ.
    if (!(previous == traits))
        traitCollectionDidChange(previous);
    for (auto &child : children_)
        child->setTraitCollection(traits);
    if (presented_)
        presented_->setTraitCollection(traits);
}

void ViewController::setTitle(std::string title) {
    requireMainThread("-[ViewController setTitle:]");
    title_ = title;
    navigationItem_.setTitle(std::move(title));
}

void ViewController::setToolbarItems(std::vector<BarItemRef> items, bool animated) {
    (void)animated;
    requireMainThread("-[ViewController setToolbarItems:animated:]");
    toolbarItems_ = std::move(items);
}

void ViewController::setEditing(bool editing, bool animated) {
    (void)animated;
    requireMainThread("-[ViewController setEditing:animated:]");
    editing_ = editing;
    if (editItem_)
        editItem_->setTitle(editing ? "Done" : "Edit");
}

BarItemRef ViewController::editButtonItem() {
    if (!editItem_) {
        // The controller owns the item and the item owns this handler, so a strong capture would
        // keep both alive forever. After the controller is gone, a tap does nothing.
        std::weak_ptr<ViewController> weak = weak_from_this();
        editItem_ = BarButtonItem::withSystemItem(SystemItem::Edit, [weak](BarButtonItem &) {
            if (auto self = weak.lock())
                self->setEditing(!self->isEditing(), true);
        });
        // Editing may have begun before the item existed, so its first title comes from the
        // current state.
        editItem_->setTitle(editing_ ? "Done" : "Edit");
    }
    return editItem_;
}

void ViewController::addChildViewController(const ViewControllerRef &child) {
    requireMainThread("-[ViewController addChildViewController:]");
    if (!child || child.get() == this)
        return;
    if (child->parent_ == this)
        return;
    // The child hears of the move while still linked to its old parent.
    // didMoveToParentViewController() isn't called here: the caller has to do that once the move
    // is complete, as adoptChild() does.
    child->willMoveToParentViewController(this);
    if (child->parent_)
        child->parent_->dropChild(*child);
    children_.push_back(child);
    child->parent_ = this;
    // Copied directly, so joining a parent doesn't trigger traitCollectionDidChange().
    child->traits_ = traits_;
}

void ViewController::removeFromParentViewController() {
    requireMainThread("-[ViewController removeFromParentViewController]");
    if (!parent_)
        return;
    // The parent's list may hold the last reference, and the hook below still needs this object.
    auto keep = shared_from_this();
    parent_->dropChild(*this);
    didMoveToParentViewController(nullptr);
}

void ViewController::adoptChild(const ViewControllerRef &child) {
    addChildViewController(child);
    child->didMoveToParentViewController(this);
}

void ViewController::dropChild(const ViewController &child) {
    auto it =
        std::find_if(children_.begin(), children_.end(), [&](const auto &c) { return c.get() == &child; });
    if (it == children_.end())
        return;
    (*it)->parent_ = nullptr;
    children_.erase(it);
}

NavigationController *ViewController::navigationController() const {
    // The search starts at the parent, so a navigation controller doesn't find itself, and the
    // nearest enclosing one wins.
    for (ViewController *p = parent_; p; p = p->parent_)
        if (auto nav = dynamic_cast<NavigationController *>(p))
            return nav;
    return nullptr;
}

SplitViewController *ViewController::splitViewController() const {
    for (ViewController *p = parent_; p; p = p->parent_)
        if (auto split = dynamic_cast<SplitViewController *>(p))
            return split;
    return nullptr;
}

std::vector<ViewController *> ViewController::visibleChildren() const {
    std::vector<ViewController *> out;
    for (auto &c : children_)
        out.push_back(c.get());
    return out;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // A repeated begin in the same direction does nothing, for the children too. The opposite
        // direction is accepted midway: Appearing can turn into Disappearing, and the next end
        // then finishes as Disappeared.
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared)
            return;
        // Makes sure the view is loaded before viewWillAppear() runs.
        view();
        appearance_ = Appearance::Appearing;
        appearanceAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared)
            return;
        appearance_ = Appearance::Disappearing;
        // Remembered because endAppearanceTransition() takes no argument but its hooks need the
        // value.
        appearanceAnimated_ = animated;
        viewWillDisappear(animated);
    }
    for (ViewController *child : visibleChildren())
        child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        // Laid out first, so viewDidAppear() sees final frames.
        layoutViewIfNeeded();
        viewDidAppear(appearanceAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(appearanceAnimated_);
    } else {
        // An end without a matching begin, or a second end, stops here and doesn't reach the
        // children.
        return;
    }
    for (ViewController *child : visibleChildren())
        child->endAppearanceTransition();
}

std::string ViewController::describe() const {
    std::string name = className();
    if (!title_.empty())
        name += " \"" + title_ + "\"";
    return name;
}

// ---- Storyboards ----

std::shared_ptr<Storyboard> Storyboard::make(std::string name) {
    auto board = std::make_shared<Storyboard>();
    board->name_ = std::move(name);
    return board;
}

void Storyboard::registerScene(std::string identifier, ViewController::SceneFactory factory) {
    // Registering an identifier again replaces its earlier factory.
    scenes_[std::move(identifier)] = std::move(factory);
}

ViewControllerRef Storyboard::instantiateViewControllerWithIdentifier(const std::string &identifier) {
    auto it = scenes_.find(identifier);
    if (it == scenes_.end())
        platform::raise(platform::kInvalidArgumentException,
                        "Storyboard (" + name_ + ") doesn't contain a view controller with identifier '" +
                            identifier + "'");
    ViewControllerRef vc = it->second();
    // A storyboard already set by the factory is kept. shared_from_this() needs a shared owner,
    // which make() provides.
    if (vc && !vc->storyboard())
        vc->setStoryboard(shared_from_this());
    return vc;
}

ViewControllerRef Storyboard::instantiateInitialViewController() {
    // No initial identifier gives nullptr, whereas one that isn't registered raises as any other
    // lookup does.
    return initial_.empty() ? nullptr : instantiateViewControllerWithIdentifier(initial_);
}

} // namespace Panelry
