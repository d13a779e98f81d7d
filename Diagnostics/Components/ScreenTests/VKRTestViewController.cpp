/*
 * Shared behaviour of the test screens: touches on the root view go to handleTouches, a
 * home-button press raises a question, and finishing or cancelling closes the screen. Both endings
 * meet in dismissTestViewControllerWithCompletion, which works on the main queue. Choosing cancel
 * in the question does not close the screen directly; it calls the test's cancel, which for a
 * VKRTestViewOperation comes back through cancelTestWithCompletion. Callbacks kept by the view,
 * the recogniser and the question hold weak references, while queued blocks keep the screen alive
 * until they have run.
 */
#include "VKRTestViewController.h"

#include <VKRLocalizationBundle.h>

#include <Gantrey/home_button.h>

#include <Panelry/alert.h>
#include <Panelry/application.h>

#include <dispatch/queue.h>

namespace Diagnostics {

// The four touch overrides end here; without a handler the touches are dropped.
void VKRTestScreenView::handle(Phase phase, const std::vector<Panelry::Touch> &touches) {
    if (handler_)
        handler_(phase, touches);
}
void VKRTestScreenView::touchesBegan(const std::vector<Panelry::Touch> &touches, const Panelry::Event &) {
    handle(Phase::Began, touches);
}
void VKRTestScreenView::touchesMoved(const std::vector<Panelry::Touch> &touches, const Panelry::Event &) {
    handle(Phase::Moved, touches);
}
void VKRTestScreenView::touchesEnded(const std::vector<Panelry::Touch> &touches, const Panelry::Event &) {
    handle(Phase::Ended, touches);
}
void VKRTestScreenView::touchesCancelled(const std::vector<Panelry::Touch> &touches, const Panelry::Event &) {
    handle(Phase::Cancelled, touches);
}

VKRTestViewController::VKRTestViewController(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
                                             std::weak_ptr<VKRTestViewControllerDelegate> delegate)
    : currentTest_(std::move(test)), fullScreen_(fullScreen), delegate_(std::move(delegate)) {}

// For a VKRTestViewOperation this is the record whose dictionary endTest publishes as results, so
// what a screen writes here becomes the outcome. For another kind of test, or none, one record is
// made on the first call and kept, so later calls return the same one.
std::shared_ptr<VKRResultsObject> VKRTestViewController::record() {
    if (auto test = std::dynamic_pointer_cast<VKRTestViewOperation>(currentTest_))
        return test->dovrelResults();
    if (!fallbackRecord_)
        fallbackRecord_ = VKRResultsObject::resultsWithSerialNumber(
            std::nullopt, platform::Value::dictionary(), std::nullopt);
    return fallbackRecord_;
}

platform::Value VKRTestViewController::parameters() const {
    return currentTest_ ? currentTest_->inputs()["parameters"] : platform::Value();
}

void VKRTestViewController::resetRecord() {
    auto record = this->record();
    record->setComponentSerialNumber(std::nullopt);
    record->setData(currentTest_ ? currentTest_->results() : platform::Value::dictionary());
}

std::string VKRTestViewController::text(std::string_view key) { return VKRApplicationString(key); }

void VKRTestViewController::loadView() {
    auto view = std::make_shared<VKRTestScreenView>(Panelry::Application::shared().screen().bounds());
    // The controller owns this view and the view keeps the handler, so a strong reference here
    // would keep both alive for ever.
    std::weak_ptr<VKRTestViewController> weak =
        std::static_pointer_cast<VKRTestViewController>(shared_from_this());
    view->setHandler([weak](VKRTestScreenView::Phase phase, const std::vector<Panelry::Touch> &touches) {
        if (auto self = weak.lock())
            self->handleTouches(phase, touches);
    });
    setView(view);
}

void VKRTestViewController::viewDidLoad() {
    Panelry::ViewController::viewDidLoad();
    if (!fullScreen_)
        return;
    Gantrey::GNTSetHomeButtonRoutedToApplication(true);
    std::weak_ptr<VKRTestViewController> weak =
        std::static_pointer_cast<VKRTestViewController>(shared_from_this());
    homeButton_ = std::make_shared<VKRHomeButtonRecognizer>([weak](Panelry::GestureRecognizer &) {
        if (auto self = weak.lock())
            self->homeButtonPressed();
    });
    homeButton_->setAllowedPressTypes({Gantrey::kGNTHomeButtonPressType});
    // Touches still go on to the screen's view while this recogniser is attached, which
    // handleTouches depends on.
    homeButton_->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(homeButton_);
}

void VKRTestViewController::viewDidDisappear(bool animated) {
    Panelry::ViewController::viewDidDisappear(animated);
    Gantrey::GNTSetHomeButtonRoutedToApplication(false);
}

void VKRTestViewController::homeButtonPressed() {
    // Held weakly so that an open question does not keep the test alive; if the test has gone by
    // then, the choice does nothing.
    std::weak_ptr<VKRTestOperation> weakTest = currentTest_;
    auto cancelTest = [weakTest](Panelry::AlertAction &) {
        if (auto test = weakTest.lock())
            test->cancel();
    };
    const bool tablet = Panelry::Application::shared().screen().idiom() == Panelry::UserInterfaceIdiom::Pad;
    std::shared_ptr<Panelry::AlertController> question;
    if (tablet) {
        question = Panelry::AlertController::make(text("TEST_IN_PROGRESS"), "", Panelry::AlertStyle::Alert);
        question->addAction(Panelry::AlertAction::make(text("CANCEL_TEST"),
                                                       Panelry::AlertActionStyle::Destructive, cancelTest));
        question->addAction(Panelry::AlertAction::make(text("CONTINUE"), Panelry::AlertActionStyle::Default));
    } else {
        question = Panelry::AlertController::make("", "", Panelry::AlertStyle::ActionSheet);
        question->addAction(Panelry::AlertAction::make(text("CONTINUE"), Panelry::AlertActionStyle::Cancel));
        question->addAction(Panelry::AlertAction::make(text("CANCEL_TEST"),
                                                       Panelry::AlertActionStyle::Destructive, cancelTest));
    }
    presentViewController(question, true);
}

void VKRTestViewController::finishTest() {
    // Copied out so that the completion needs nothing from the screen; a delegate that has gone by
    // then is not told.
    std::weak_ptr<VKRTestViewControllerDelegate> delegate = delegate_;
    dismissTestViewControllerWithCompletion([delegate] {
        if (auto target = delegate.lock())
            target->testDidFinish();
    });
}

void VKRTestViewController::cancelTestWithCompletion(std::function<void()> completion) {
    auto self = std::static_pointer_cast<VKRTestViewController>(shared_from_this());
    // Queued ahead of the dismissal on the same serial main queue, so the screen stops its work
    // before closing begins. If the two calls were swapped, closing could start first.
    platform::Queue::main()->async([self] { self->screenWillCancel(); });
    dismissTestViewControllerWithCompletion(std::move(completion));
}

void VKRTestViewController::dismissTestViewControllerWithCompletion(std::function<void()> completion) {
    auto self = std::static_pointer_cast<VKRTestViewController>(shared_from_this());
    platform::Queue::main()->async([self, completion = std::move(completion)] {
        auto closeSelf = [self, completion] {
            // The completion must run on this path too, since it carries the end of the test:
            // cancelOperation after a cancel, testDidFinish after finishTest.
            if (!self->presentingViewController()) {
                // Never shown (its parameters were missing): nothing to close.
                if (completion)
                    completion();
                return;
            }
            self->dismissViewControllerAnimated(true, [completion] {
                if (completion)
                    completion();
            });
        };
        // Read when the block runs, not when it was queued, since a question may have opened or
        // closed in between. An alert goes first and closeSelf follows as its completion; with no
        // alert up, closeSelf runs at once.
        if (std::dynamic_pointer_cast<Panelry::AlertController>(self->presentedViewController())) {
            self->presentedViewController()->dismissViewControllerAnimated(true, closeSelf);
            return;
        }
        closeSelf();
    });
}

} // namespace Diagnostics
