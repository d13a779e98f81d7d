// Modal presentation and dismissal, popover placement, show and show-detail, segues and unwinds.
#include <Panelry/view_controller.h>

#include <Panelry/alert.h>
#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/log.h>
#include <foundation/notification_center.h>

namespace Panelry {
namespace {

// Presents and dismisses view controllers modally, and routes show calls, segues and unwinds to
// that or to a navigation stack. A presentation or dismissal has two halves: the first sets the
// flags and begins the appearance calls, the second runs through Transitions::finishLater, ends
// those calls, clears the flags and runs the completion. Between them, transitioning_ on the
// presenter makes further requests be refused. presented_ owns downwards and presenting_ points
// back, and both must change together. Requests made on a child act through its outermost parent.
void refuse(const std::string &text) {
    events::record("presentation refused", text);
    platform::log::toSystemLog(platform::log::Level::Warning, "Panelry", "Warning: " + text);
}

// These styles hide the presenter, so it gets disappearance calls; under the others, such as
// FormSheet or Popover, it stays visible and gets none.
bool coversPresenter(ModalPresentationStyle s) {
    return s == ModalPresentationStyle::FullScreen || s == ModalPresentationStyle::PageSheet ||
           s == ModalPresentationStyle::CurrentContext;
}

// Turns a raw pointer into an owning one; null when the pointer is null or no shared_ptr owns the
// controller.
ViewControllerRef strong(ViewController *vc) { return vc ? vc->weak_from_this().lock() : nullptr; }

} // namespace

ViewController *ViewController::topOfChain() {
    ViewController *root = this;
    while (root->parent_)
        root = root->parent_;
    return root;
}

void ViewController::presentViewController(const ViewControllerRef &controller, bool animated,
                                           std::function<void()> completion) {
    requireMainThread("-[ViewController presentViewController:animated:completion:]");
    if (!controller)
        return;
    // A child presents through the controller at the top of its container chain.
    ViewController *presenter = topOfChain();
    // The presenter may be busy with a controller of its own (transitioning_) or be moving itself
    // (the other two flags). A refused request changes no links or flags, and its completion is
    // not called.
    if (presenter->transitioning_ || presenter->beingPresented_ || presenter->beingDismissed_) {
        refuse("Attempt to present " + controller->describe() + " on " + presenter->describe() +
               " while a presentation or dismissal is in progress");
        return;
    }
    if (presenter->presented_) {
        refuse("Attempt to present " + controller->describe() + " on " + presenter->describe() +
               " which is already presenting " + presenter->presented_->describe());
        return;
    }

    // Where it shows: popovers and sheets on a tablet point at their anchor; on a phone they cover.
    const Screen &screen = Application::shared().screen();
    bool tablet = screen.idiom() == UserInterfaceIdiom::Pad;
    ModalPresentationStyle style = controller->presentationStyle_;
    auto *alert = dynamic_cast<AlertController *>(controller.get());
    // Alerts ignore their own presentationStyle_: an action sheet on a tablet becomes a popover,
    // and any other alert lies over the full screen.
    if (alert)
        style = alert->preferredStyle() == AlertStyle::ActionSheet && tablet
                    ? ModalPresentationStyle::Popover
                    : ModalPresentationStyle::OverFullScreen;
    if (style == ModalPresentationStyle::Automatic)
        style = tablet ? ModalPresentationStyle::FormSheet : ModalPresentationStyle::FullScreen;
    // Cleared first, since the same controller may have been shown as a popover before.
    controller->shownAnchor_.reset();
    if (style == ModalPresentationStyle::Popover) {
        if (!tablet) {
            style = alert ? ModalPresentationStyle::OverFullScreen : ModalPresentationStyle::FullScreen;
        } else if (auto source = controller->popover_.sourceView.lock()) {
            Rect r = controller->popover_.sourceRect.value_or(source->bounds());
            controller->shownAnchor_ = source->convertRectToView(r, nullptr);
        } else if (!controller->popover_.barButtonItem.expired()) {
            // A bar item's own position is not consulted: the anchor is a 44 by 44 square in the
            // top right corner, at x 980 on a screen 1024 wide.
            controller->shownAnchor_ = Rect::make(screen.bounds().maxX() - 44, 0, 44, 44);
        } else {
            Rect b = screen.bounds();
            controller->shownAnchor_ = Rect::make(b.midX(), b.midY(), 0, 0);
            events::record("presentation error",
                           controller->describe() + " has no popover anchor; shown at the window's centre");
            platform::log::toSystemLog(platform::log::Level::Error, "Panelry",
                                       controller->describe() +
                                           ": a popover needs a source view or bar item");
        }
    } else if ((style == ModalPresentationStyle::FormSheet || style == ModalPresentationStyle::PageSheet) &&
               !tablet) {
        style = ModalPresentationStyle::FullScreen;
    }
    controller->shownStyle_ = style;
    Rect shown = screen.bounds();
    // Sheets are 540 by 620 and centred by subtracting half of each: on a 1024 by 768 screen the
    // origin is 512 - 270 = 242 and 384 - 310 = 74.
    if (style == ModalPresentationStyle::FormSheet || style == ModalPresentationStyle::PageSheet)
        shown = Rect::make(shown.midX() - 270, shown.midY() - 310, 540, 620);
    else if (style == ModalPresentationStyle::Popover && controller->shownAnchor_) {
        Size size = controller->preferredContentSize();
        // A zero size means no preference. The popover hangs below the anchor, centred on it: with
        // the default width and an anchor centred at x 500 with its bottom at 100, the frame
        // starts at (340, 100).
        if (size == Size{})
            size = {320, 480};
        shown =
            Rect{{controller->shownAnchor_->midX() - size.width / 2, controller->shownAnchor_->maxY()}, size};
    }
    controller->view()->setFrame(shown);

    // The links and flags are set before the appearance calls, so code run by those calls already
    // sees the presentation, and a nested request is refused.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    controller->beingPresented_ = true;
    presenter->transitioning_ = true;
    controller->setTraitCollection(presenter->traits_);
    events::record("present", controller->describe() + " on " + presenter->describe());
    if (alert)
        events::record("alert",
                       alert->alertTitle() + (alert->message().empty() ? "" : " | " + alert->message()));

    // A presenter that has already disappeared gets no second disappearance. The result is kept in
    // coveredPresenter_, so the dismissal gives the presenter appearance calls only if it got the
    // matching ones here.
    bool cover = coversPresenter(style) && presenter->appearance_ != Appearance::Disappeared;
    controller->beginAppearanceTransition(true, animated);
    if (cover)
        presenter->beginAppearanceTransition(false, animated);
    ViewControllerRef keepPresenter = strong(presenter);
    Transitions::finishLater(
        [presenter, keepPresenter, controller, cover, completion = std::move(completion)] {
            controller->endAppearanceTransition();
            if (cover)
                presenter->endAppearanceTransition();
            // Cleared before the completion runs, so the completion may itself present or dismiss.
            controller->beingPresented_ = false;
            presenter->transitioning_ = false;
            controller->coveredPresenter_ = cover;
            if (completion)
                completion();
        });
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    requireMainThread("-[ViewController dismissViewControllerAnimated:completion:]");
    // Works from either side: with A presenting B, a call on A finds presented_ at once, and a
    // call on B, which presents nothing, steps back to A. If B presents C, a call on B dismisses
    // only C.
    ViewController *presenter = topOfChain();
    if (!presenter->presented_)
        presenter = presenter->presenting_;
    if (!presenter || !presenter->presented_) {
        // Nothing to dismiss: the completion still runs, on the next main-queue turn.
        if (completion)
            platform::Queue::main()->async(std::move(completion));
        return;
    }
    if (presenter->transitioning_) {
        refuse("Attempt to dismiss from " + presenter->describe() +
               " while a presentation or dismissal is in progress");
        return;
    }
    presenter->finishDismissal(animated, std::move(completion));
}

void ViewController::finishDismissal(bool animated, std::function<void()> completion) {
    ViewControllerRef dismissed = presented_;
    // Everything the dismissed controller presents goes with it, top first.
    std::vector<ViewControllerRef> chain;
    // With A presenting B and B presenting C, the chain is {C, B}. These references keep both
    // alive after the links between them are cut.
    for (ViewControllerRef c = dismissed; c; c = c->presented_)
        chain.insert(chain.begin(), c);
    transitioning_ = true;
    for (auto &c : chain) {
        c->beingDismissed_ = true;
        c->beginAppearanceTransition(false, animated);
    }
    // Only the lowest dismissed controller lies directly on this one, so its flag decides whether
    // this one reappears.
    bool uncover = dismissed->coveredPresenter_;
    if (uncover)
        beginAppearanceTransition(true, animated);
    events::record("dismiss", dismissed->describe());
    ViewControllerRef keep = strong(this);
    Transitions::finishLater([this, keep, chain, uncover, completion = std::move(completion)] {
        for (auto &c : chain) {
            c->endAppearanceTransition();
            c->beingDismissed_ = false;
            if (c->presenting_)
                c->presenting_->presented_ = nullptr;
            c->presenting_ = nullptr;
        }
        if (uncover)
            endAppearanceTransition();
        // Reset once every link is cut, so the completion can present again on this controller;
        // the notification follows the completion.
        transitioning_ = false;
        if (completion)
            completion();
        platform::NotificationCenter::defaultCenter().post(kViewControllerDidDismissNotification, this);
    });
}

void ViewController::showViewController(const ViewControllerRef &controller, std::any sender) {
    if (NavigationController *nav = navigationController())
        nav->showViewController(controller, std::move(sender));
    else
        presentViewController(controller, true);
}

void ViewController::showDetailViewController(const ViewControllerRef &controller, std::any sender) {
    if (SplitViewController *split = splitViewController())
        split->showDetailViewController(controller, std::move(sender));
    else
        showViewController(controller, std::move(sender));
}

// ---- Segues ----

void ViewController::addSegue(std::string identifier, SegueKind kind, SceneFactory destination) {
    segues_[std::move(identifier)] = SegueDeclaration{kind, std::move(destination)};
}

void ViewController::performSegueWithIdentifier(const std::string &identifier, std::any sender) {
    requireMainThread("-[ViewController performSegueWithIdentifier:sender:]");
    auto it = segues_.find(identifier);
    if (it == segues_.end())
        platform::raise(platform::kInvalidArgumentException,
                        "Receiver (" + describe() + ") has no segue with identifier '" + identifier + "'");
    ViewControllerRef destination = it->second.destination();
    if (!destination)
        platform::raise(platform::kInvalidArgumentException,
                        "segue '" + identifier + "' made no destination");
    if (!destination->storyboard_)
        destination->storyboard_ = storyboard_;
    // The entry is read for the last time here, so prepareForSegue() may change the segue table
    // without affecting this segue.
    SegueKind kind = it->second.kind;
    StoryboardSegue segue{identifier, shared_from_this(), destination, false};
    // Runs before the destination is shown, which lets an override hand it data first.
    prepareForSegue(segue, sender);
    events::record("segue", identifier);
    switch (kind) {
    case SegueKind::Modal:
        presentViewController(destination, true);
        break;
    case SegueKind::Push:
    case SegueKind::Show:
        showViewController(destination, sender);
        break;
    case SegueKind::ShowDetail:
        showDetailViewController(destination, sender);
        break;
    }
}

void ViewController::addUnwindAction(std::string identifier, std::function<void(StoryboardSegue &)> action) {
    unwinds_[std::move(identifier)] = std::move(action);
}

bool ViewController::canPerformUnwindSegueAction(const std::string &identifier) const {
    return unwinds_.count(identifier) > 0;
}

bool ViewController::performUnwindSegue(const std::string &identifier, std::any sender) {
    requireMainThread("-[ViewController performSegueWithIdentifier:sender:] (unwind)");
    // Nearest first: controllers below in the same stack, then parents, then presenters.
    ViewController *destination = nullptr;
    for (ViewController *cur = this; cur && !destination;) {
        if (auto *nav = dynamic_cast<NavigationController *>(cur->parent_)) {
            auto &stack = nav->viewControllers();
            auto it = std::find_if(stack.begin(), stack.end(), [&](const auto &v) { return v.get() == cur; });
            // A reverse iterator refers to the element before its base, so the scan starts just
            // below cur. From C in {A, B, C} it asks B, then A; C itself is not asked.
            for (auto below = std::make_reverse_iterator(it); below != stack.rend() && !destination; ++below)
                if ((*below)->canPerformUnwindSegueAction(identifier))
                    destination = below->get();
        }
        if (destination)
            break;
        cur = cur->parent_ ? cur->parent_ : cur->presenting_;
        if (cur && cur->canPerformUnwindSegueAction(identifier))
            destination = cur;
    }
    if (!destination) {
        events::record("unwind refused", identifier + " from " + describe());
        return false;
    }
    ViewControllerRef keepDestination = strong(destination);
    StoryboardSegue segue{identifier, shared_from_this(), keepDestination, true};
    prepareForSegue(segue, sender);
    // The action runs while the source is still in place; the dismissal and the pop come after it.
    destination->unwinds_[identifier](segue);
    events::record("unwind", identifier + " to " + destination->describe());

    ViewController *root = destination->topOfChain();
    if (root->presented_)
        root->dismissViewControllerAnimated(true);
    if (NavigationController *nav = destination->navigationController();
        nav && nav->topViewController().get() != destination &&
        std::any_of(nav->viewControllers().begin(), nav->viewControllers().end(),
                    [&](const auto &v) { return v.get() == destination; }))
        nav->popToViewController(*destination, true);
    // True means the action ran; an animated dismissal or pop may still be finishing.
    return true;
}

} // namespace Panelry
