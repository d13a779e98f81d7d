// The main screen's set-up, layout and bar buttons; its states are in VKRMainViewControllerStates.cpp.
#include "VKRMainViewController.h"

#include "VKRAppDelegateActions.h"
#include "VKRLocalizationBundle.h"

#include <Panelry/alert.h>
#include <Panelry/application.h>
#include <Panelry/containers.h>

namespace Diagnostics {

using Panelry::LayoutAttribute;
using Panelry::LayoutConstraint;
using Panelry::LayoutRelation;

// The screen has to be owned by a shared pointer before a state or button is set up, because
// weakSelf relies on shared_from_this.
std::shared_ptr<VKRMainViewController> VKRMainViewController::make() {
    return std::make_shared<VKRMainViewController>();
}

// appDelegate_ is set only here, so the application delegate's actions have to be available by
// now; if the pointer is empty, Done and goToExit do nothing.
VKRMainViewController::VKRMainViewController()
    : appDelegate_(VKRCurrentAppDelegateActions()),
      imageQueue_(platform::Queue::serial("VKRMainViewController.image")) {}

std::weak_ptr<VKRMainViewController> VKRMainViewController::weakSelf() {
    return std::static_pointer_cast<VKRMainViewController>(shared_from_this());
}

// The work is queued even when the caller is already on the main queue, so a caller there sees its
// effect only after returning. If the screen is gone by then, the work is dropped.
void VKRMainViewController::onMain(std::function<void(VKRMainViewController &)> work) {
    platform::Queue::main()->async([weak = weakSelf(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            // Asking for the view has setupView create the label, bar and images that the work
            // dereferences; until then those pointers are null.
            self->view(); // a state may come before the screen was first shown
            work(*self);
        }
    });
}

void VKRMainViewController::loadView() {
    setView(Panelry::View::make(Panelry::Application::shared().screen().bounds()));
}

void VKRMainViewController::viewDidLoad() { setupView(); }

// Builds the views once and leaves them hidden; the states then only show, fill and hide them.
// hideEverything dereferences them, so it comes after the last one is made.
void VKRMainViewController::setupView() {
    const Panelry::ViewRef &root = view();
    root->setBackgroundColor(Panelry::Color::whiteColor());
    setTitle(VKRApplicationString("DIAGNOSTICS"));
    navigationItem().setTitle(title());

    mainLabel_ = std::make_shared<VKRVerticalAlignmentLabel>();
    mainLabel_->setTextColor(Panelry::Color::black());
    mainLabel_->setFont(Panelry::Font::systemFont(27));
    mainLabel_->setTextAlignment(Panelry::TextAlignment::Center);
    mainLabel_->setNumberOfLines(3);
    // 280 is the width that the two 20 point margins leave on a 320 point wide screen.
    mainLabel_->setPreferredMaxLayoutWidth(280);
    spinnerView_ = std::make_shared<Panelry::ActivityIndicatorView>();
    spinnerView_->setStyle(2); // grey
    progressView_ = std::make_shared<Panelry::ProgressView>();
    checkedImageView_ =
        Panelry::ImageView::make(Panelry::Image::named("Success", VKRApplicationBundle().get()));
    imageView_ = Panelry::ImageView::make();
    contentUnavailableView_ = std::make_shared<Panelry::ContentUnavailableView>(root->bounds());
    contentUnavailableView_->setAutoresizingMask(Panelry::kAutoresizingFlexibleWidth |
                                                 Panelry::kAutoresizingFlexibleHeight);
    // These five take their places from updateViewConstraints, and constraints derived from
    // autoresizing masks would conflict with those. contentUnavailableView_ is left out: its mask
    // lets it follow the root view's size, and being added last it starts above the others.
    for (const Panelry::ViewRef &v : std::vector<Panelry::ViewRef>{mainLabel_, spinnerView_, progressView_,
                                                                   checkedImageView_, imageView_}) {
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(v);
    }
    root->addSubview(contentUnavailableView_);
    hideEverything();
    setNeedsUpdateConstraints();
}

// May be called repeatedly. A filled layout_ shows that the constraints are already in place, and
// adding them again would double them. The views are used here, so setupView has to have run.
void VKRMainViewController::updateViewConstraints() {
    if (!layout_.empty())
        return;
    const Panelry::ViewRef root = view();
    auto make = [&](const Panelry::ViewRef &item, LayoutAttribute attribute, LayoutRelation relation,
                    const Panelry::ViewRef &other, LayoutAttribute otherAttribute, double constant,
                    float priority = Panelry::kLayoutPriorityRequired) {
        auto constraint =
            LayoutConstraint::make(item, attribute, relation, other, otherAttribute, 1, constant);
        constraint->setPriority(priority);
        layout_.push_back(constraint);
    };
    const auto eq = LayoutRelation::Equal;
    make(mainLabel_, LayoutAttribute::Leading, eq, root, LayoutAttribute::Leading, 20);
    make(mainLabel_, LayoutAttribute::Trailing, eq, root, LayoutAttribute::Trailing, -20);
    // Vertical places are offsets from the centre of the screen. The label runs from 18 above it
    // to 21 below, 39 points, which meets the minimum of 36. The top edge has low priority, so a
    // longer text can push it upwards while the bottom edge stays clear of the spinner at 35.
    make(mainLabel_, LayoutAttribute::Bottom, eq, root, LayoutAttribute::CenterY, 21);
    make(mainLabel_, LayoutAttribute::Top, eq, root, LayoutAttribute::CenterY, -18,
         Panelry::kLayoutPriorityDefaultLow);
    make(mainLabel_, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, nullptr,
         LayoutAttribute::NotAnAttribute, 36);
    make(spinnerView_, LayoutAttribute::CenterX, eq, root, LayoutAttribute::CenterX, 0);
    make(spinnerView_, LayoutAttribute::Top, eq, root, LayoutAttribute::CenterY, 35);
    make(checkedImageView_, LayoutAttribute::CenterX, eq, root, LayoutAttribute::CenterX, 0);
    make(checkedImageView_, LayoutAttribute::Bottom, eq, root, LayoutAttribute::CenterY, 55);
    make(progressView_, LayoutAttribute::CenterX, eq, root, LayoutAttribute::CenterX, 0);
    make(progressView_, LayoutAttribute::Width, eq, nullptr, LayoutAttribute::NotAnAttribute, 240);
    make(progressView_, LayoutAttribute::CenterY, eq, root, LayoutAttribute::CenterY, 44);
    // No width is given: with the leading edge at 0 and the centre shared with the progress bar,
    // itself centred on the root, the picture spans the full width. On a 320 point root the centre
    // is 160, so the far edge falls at 320.
    make(imageView_, LayoutAttribute::Leading, eq, root, LayoutAttribute::Leading, 0);
    make(imageView_, LayoutAttribute::Bottom, eq, root, LayoutAttribute::Bottom, 0);
    make(imageView_, LayoutAttribute::CenterX, eq, progressView_, LayoutAttribute::CenterX, 0);
    root->addConstraints(layout_);
}

void VKRMainViewController::viewWillAppear(bool animated) {
    Panelry::ViewController::viewWillAppear(animated);
    // The view may appear again after another screen covered it; clearing only in the initial mode
    // keeps a later mode's content in place.
    if (mode_ == VKRMode::Initial)
        hideEverything();
}

// States call this first and then show their own parts. The bar buttons are removed too, so a
// state has to set them after this call, not before. The spinner is stopped rather than hidden.
void VKRMainViewController::hideEverything() {
    mainLabel_->setHidden(true);
    progressView_->setHidden(true);
    checkedImageView_->setHidden(true);
    imageView_->setHidden(true);
    contentUnavailableView_->setHidden(true);
    if (auto *navigation = navigationController())
        navigation->setToolbarHidden(true);
    spinnerView_->stopAnimating();
    navigationItem().setLeftBarButtonItem(nullptr);
    navigationItem().setRightBarButtonItem(nullptr);
}

// Done leaves the application at once, while Close first asks through the sheet in closeTapped.
// The handlers hold the screen weakly because it owns the buttons that hold them.
void VKRMainViewController::showCloseButtonWithDone(bool done) {
    std::weak_ptr<VKRMainViewController> weak = weakSelf();
    if (done)
        navigationItem().setLeftBarButtonItem(Panelry::BarButtonItem::withSystemItem(
            Panelry::SystemItem::Done, [weak](Panelry::BarButtonItem &) {
                if (auto self = weak.lock())
                    self->doneTapped();
            }));
    else
        navigationItem().setLeftBarButtonItem(
            Panelry::BarButtonItem::withTitle(VKRApplicationString("CLOSE"), Panelry::BarItemStyle::Plain,
                                              [weak](Panelry::BarButtonItem &item) {
                                                  if (auto self = weak.lock())
                                                      self->closeTapped(item);
                                              }));
}

void VKRMainViewController::showHistoryButton() {
    navigationItem().setRightBarButtonItem(
        Panelry::BarButtonItem::withTitle(VKRApplicationString("HISTORY"), Panelry::BarItemStyle::Plain,
                                          [weak = weakSelf()](Panelry::BarButtonItem &) {
                                              if (auto self = weak.lock())
                                                  self->historyTapped();
                                          }));
}

void VKRMainViewController::doneTapped() {
    if (auto actions = appDelegate_.lock())
        actions->exitApplication();
}

void VKRMainViewController::closeTapped(Panelry::BarButtonItem &sender) {
    using Panelry::AlertAction;
    using Panelry::AlertActionStyle;
    auto sheet = Panelry::AlertController::make(VKRApplicationString("EXIT_DIAGNOSTICS_SESSION_BODY"), "",
                                                Panelry::AlertStyle::ActionSheet);
    sheet->addAction(AlertAction::make(VKRApplicationString("CANCEL"), AlertActionStyle::Cancel));
    sheet->addAction(AlertAction::make(VKRApplicationString("CLOSE_DIAGNOSTICS"),
                                       AlertActionStyle::Destructive, [weak = weakSelf()](AlertAction &) {
                                           // The mode is read when the action is chosen, not when
                                           // the sheet opened, so a session that completes or
                                           // fails while the sheet is up is treated as over.
                                           auto self = weak.lock();
                                           if (!self)
                                               return;
                                           // After the last state of a session there is nothing to end.
                                           if (self->mode_ == VKRMode::AllComplete ||
                                               self->mode_ == VKRMode::Failure) {
                                               self->doneTapped();
                                           } else if (auto delegate = self->delegate_.lock()) {
                                               delegate->didPressCloseButton();
                                           }
                                       }));
    if (Panelry::Application::shared().screen().idiom() == Panelry::UserInterfaceIdiom::Pad)
        sheet->popoverPresentationController().barButtonItem = sender.weak_from_this();
    presentViewController(sheet, true);
}

// The list is a copy, so suites that start while it is open do not appear in it. The navigation
// controller supplies the bar in which the history screen's Done button sits.
void VKRMainViewController::historyTapped() {
    auto history = VKRHistoryViewController::make();
    history->setHistory(history_);
    auto navigation = Panelry::NavigationController::make(history);
    navigation->setModalPresentationStyle(Panelry::ModalPresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

} // namespace Diagnostics
