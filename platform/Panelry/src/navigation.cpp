// The navigation stack.
#include <Panelry/containers.h>

#include <Panelry/main_thread.h>

#include <algorithm>
#include <foundation/error.h>

namespace Panelry {

// Keeps a stack of view controllers and shows the top one's view inside the container's own view.
// The push, pop and set methods work in the same order: remember the old top, change stack_, fix
// the parent links, then call transition(), which swaps the views, sends the appearance calls and
// tells the delegate. transition() reads the new top from stack_, so it must run after the stack
// has its new contents. The first entry is the root, which the pop methods leave in place.
NavigationController::NavigationController(const ViewControllerRef &root) {
    if (root)
        stack_.push_back(root);
}

std::shared_ptr<NavigationController> NavigationController::make(const ViewControllerRef &root) {
    // Pushes the root only once a shared_ptr owns the controller, so it gets a parent link and a
    // laid-out view like any later push.
    auto nav = std::make_shared<NavigationController>();
    if (root)
        nav->pushViewController(root, false);
    return nav;
}

// Starts at the top of the stack and follows presentedViewController() to the last one, so with B
// on top presenting C, and C presenting D, the result is D. An empty stack gives null.
ViewControllerRef NavigationController::visibleViewController() const {
    ViewControllerRef top = topViewController();
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

void NavigationController::loadView() {
    ViewController::loadView();
    view()->setBackgroundColor(std::nullopt);
}

void NavigationController::syncViews() {
    const ViewRef &container = view();
    ViewControllerRef top = topViewController();
    ViewRef content = top ? top->view() : nullptr;
    auto subviews = container->subviews();
    for (auto &child : subviews)
        if (child != content)
            child->removeFromSuperview();
    if (!content)
        return;
    content->setFrame(container->bounds());
    // When the content is already in place it is only resized, so a repeated sync does not add it
    // again.
    if (content->superview() != container.get())
        container->addSubview(content);
}

std::vector<ViewController *> NavigationController::visibleChildren() const {
    if (stack_.empty())
        return {};
    return {stack_.back().get()};
}

void NavigationController::transition(const ViewControllerRef &from, const ViewControllerRef &to,
                                      bool animated) {
    syncViews();
    if (from == to)
        return;
    // Off screen, the delegate hears both calls at once and the children get no appearance calls
    // here, since nothing became visible.
    bool onScreen = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
    auto d = delegate_.lock();
    if (d && to)
        d->willShowViewController(*this, *to, animated);
    if (!onScreen) {
        if (d && to)
            d->didShowViewController(*this, *to, animated);
        return;
    }
    if (from)
        from->beginAppearanceTransition(false, animated);
    if (to)
        to->beginAppearanceTransition(true, animated);
    // The pending finish holds both children strongly but this controller weakly: if it is gone by
    // then, the children still get their closing appearance calls and only the delegate call is
    // dropped.
    std::weak_ptr<NavigationController> weak =
        std::static_pointer_cast<NavigationController>(shared_from_this());
    auto finish = [weak, from, to, animated] {
        if (from)
            from->endAppearanceTransition();
        if (to)
            to->endAppearanceTransition();
        auto self = weak.lock();
        if (!self)
            return;
        if (auto del = self->delegate_.lock(); del && to)
            del->didShowViewController(*self, *to, animated);
    };
    if (animated)
        Transitions::finishLater(finish);
    else
        finish();
}

void NavigationController::setViewControllers(std::vector<ViewControllerRef> controllers, bool animated) {
    requireMainThread("-[NavigationController setViewControllers:animated:]");
    auto keep = shared_from_this();
    ViewControllerRef from = topViewController();
    // Going from {A, B, C} to {A, D} removes B and C, leaves A's parent link alone, adopts D, and
    // then transitions from C to D.
    for (auto &old : stack_)
        if (std::find(controllers.begin(), controllers.end(), old) == controllers.end()) {
            old->removeFromParentViewController();
        }
    stack_ = std::move(controllers);
    for (auto &vc : stack_)
        if (vc->parentViewController() != this)
            adoptChild(vc);
    transition(from, topViewController(), animated);
}

void NavigationController::pushViewController(const ViewControllerRef &controller, bool animated) {
    requireMainThread("-[NavigationController pushViewController:animated:]");
    if (!controller)
        return;
    // Checked before anything changes, so a refused push leaves the stack as it was.
    if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end())
        platform::raise(platform::kInvalidArgumentException,
                        "Pushing the same view controller instance more than once");
    ViewControllerRef from = topViewController();
    stack_.push_back(controller);
    adoptChild(controller);
    transition(from, controller, animated);
}

ViewControllerRef NavigationController::popViewControllerAnimated(bool animated) {
    requireMainThread("-[NavigationController popViewControllerAnimated:]");
    if (stack_.size() < 2)
        return nullptr;
    ViewControllerRef popped = stack_.back();
    stack_.pop_back();
    popped->removeFromParentViewController();
    transition(popped, topViewController(), animated);
    return popped;
}

std::vector<ViewControllerRef> NavigationController::popToViewController(const ViewController &controller,
                                                                         bool animated) {
    requireMainThread("-[NavigationController popToViewController:animated:]");
    auto it =
        std::find_if(stack_.begin(), stack_.end(), [&](const auto &v) { return v.get() == &controller; });
    if (it == stack_.end() || it + 1 == stack_.end())
        return {};
    ViewControllerRef from = topViewController();
    // The target stays: popping {A, B, C, D} to B returns {C, D}, in stack order, and transitions
    // from D to B. The copy comes before erase() so the removed controllers stay alive for the
    // loop and the caller.
    std::vector<ViewControllerRef> popped(it + 1, stack_.end());
    stack_.erase(it + 1, stack_.end());
    for (auto &p : popped)
        p->removeFromParentViewController();
    transition(from, topViewController(), animated);
    return popped;
}

std::vector<ViewControllerRef> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty())
        return {};
    return popToViewController(*stack_.front(), animated);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    requireMainThread("-[NavigationController setNavigationBarHidden:animated:]");
    barHidden_ = hidden;
}

void NavigationController::setToolbarHidden(bool hidden, bool animated) {
    (void)animated;
    requireMainThread("-[NavigationController setToolbarHidden:animated:]");
    toolbarHidden_ = hidden;
}

// The text comes from the controller just below the top: its back item first, then its navigation
// title, then "Back". An empty result stands for no back button, which is how tapBack() decides.
std::string NavigationController::backButtonTitle() const {
    if (stack_.size() < 2 || stack_.back()->navigationItem().hidesBackButton())
        return {};
    const ViewController &previous = *stack_[stack_.size() - 2];
    if (auto item = previous.navigationItem().backBarButtonItem())
        return item->title();
    if (!previous.navigationItem().title().empty())
        return previous.navigationItem().title();
    return "Back";
}

bool NavigationController::tapBack() {
    if (backButtonTitle().empty())
        return false;
    return popViewControllerAnimated(true) != nullptr;
}

void NavigationController::showViewController(const ViewControllerRef &controller, std::any sender) {
    (void)sender;
    pushViewController(controller, true);
}

} // namespace Panelry
