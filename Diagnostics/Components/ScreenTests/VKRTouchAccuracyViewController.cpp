/*
 * Runs the touch accuracy test as a small state machine over touchStatus_: 0 waits for a touch, 1
 * holds a miss that began on the screen, 2 a hit that began on the target. Hits arrive through the
 * target's delegate calls and misses through handleTouches; both record the tap against the
 * target's current centre before the target moves. The parameters must be read before the view
 * appears, since setupView sizes and places the target from them.
 */
#include "VKRTouchAccuracyViewController.h"

#include "VKRScreenTestParameters.h"
#include "VKRScreenTestShuffle.h"

#include <VKRHexColor.h>
#include <VKRLogging.h>

#include <Panelry/application.h>

namespace Diagnostics {

std::shared_ptr<VKRTouchAccuracyViewController>
VKRTouchAccuracyViewController::make(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
                                     std::weak_ptr<VKRTestViewControllerDelegate> delegate) {
    auto screen =
        std::make_shared<VKRTouchAccuracyViewController>(std::move(test), fullScreen, std::move(delegate));
    if (!screen->parameterize(screen->parameters())) {
        screen->endTestWithStatusCode(-1);
        return nullptr;
    }
    screen->resetRecord();
    screen->positions_ = VKRShuffled(std::move(screen->positions_));
    return screen;
}

bool VKRTouchAccuracyViewController::parameterize(const platform::Value &parameters) {
    auto width = VKRReadNumber(parameters["blockWidth"]);
    auto height = VKRReadNumber(parameters["blockHeight"]);
    const auto *positions = parameters["positions"].asArray();
    // A target needs a place: an empty list has none.
    if (!width || !height || !positions || positions->empty() || positions->size() > kVKRMaximumScreenItems)
        return false;
    // Each position is checked before a field is set, which is what lets placeNextTarget
    // dereference the numbers without a test of its own.
    for (const auto &position : *positions)
        if (!VKRReadNumber(position["xPos"]) || !VKRReadNumber(position["yPos"]))
            return false;
    blockWidth_ = static_cast<float>(*width);
    blockHeight_ = static_cast<float>(*height);
    positions_ = *positions;
    numberOfBlocks_ = static_cast<int32_t>(positions_.size());
    return true;
}

void VKRTouchAccuracyViewController::viewWillAppear(bool animated) {
    VKRTestViewController::viewWillAppear(animated);
    setupView();
}

void VKRTouchAccuracyViewController::setupView() {
    // The target doubles as the "already set up" flag, so a second appearance keeps the target and
    // the progress made so far.
    if (targetView_)
        return;
    view()->setBackgroundColor(Panelry::Color::whiteColor());
    targetView_ =
        std::make_shared<VKRTouchAccuracyTarget>(Panelry::Rect::make(0, 0, blockWidth_, blockHeight_));
    targetView_->mutableLayer().borderColor = colorWithHexValue("007AFF");
    targetView_->mutableLayer().borderWidth = 1.5;
    targetView_->setBackgroundColor(Panelry::Color::clear());
    targetView_->setDelegate(std::static_pointer_cast<VKRTouchAccuracyViewController>(shared_from_this()));
    view()->addSubview(targetView_);
    placeNextTarget();
}

void VKRTouchAccuracyViewController::placeNextTarget() {
    // The index stays in range because checkForNextTarget ends the test once the taps equal the
    // positions. A position names the target's centre: a block of 40 by 20 at xPos 100, yPos 50
    // gets the origin 80, 40.
    const auto &position = positions_.at(static_cast<size_t>(totalTaps()));
    Panelry::Rect frame = targetView_->frame();
    frame.origin = {*VKRReadNumber(position["xPos"]) - frame.size.width / 2,
                    *VKRReadNumber(position["yPos"]) - frame.size.height / 2};
    targetView_->setFrame(frame);
}

void VKRTouchAccuracyViewController::targetBeganTap() {
    // While a miss is held, a second finger on the target is ignored here, and its end is dropped
    // too because the status is not 2.
    if (!ended_ && touchStatus_ == 0)
        touchStatus_ = 2;
}

void VKRTouchAccuracyViewController::targetFinishedTapAtLocation(Panelry::Point location) {
    if (ended_ || touchStatus_ != 2)
        return;
    ++goodTaps_;
    // The tap comes in the target's coordinates, and adding the frame's origin makes it the screen
    // view's: 5, 6 in a target at 80, 40 is recorded as 85, 46. The frame has to be read before
    // checkForNextTarget moves it.
    const Panelry::Rect frame = targetView_->frame();
    recordTap({location.x + frame.origin.x, location.y + frame.origin.y}, true);
    checkForNextTarget();
}

void VKRTouchAccuracyViewController::handleTouches(VKRTestScreenView::Phase phase,
                                                   const std::vector<Panelry::Touch> &touches) {
    if (ended_ || touches.empty())
        return;
    // A miss is placed where it begins but counted when it ends, so moves in between have no
    // effect.
    if (phase == VKRTestScreenView::Phase::Began && touchStatus_ == 0) {
        touchStatus_ = 1;
        badTouchLocation_ = touches.front().locationInView(*view());
    } else if ((phase == VKRTestScreenView::Phase::Ended || phase == VKRTestScreenView::Phase::Cancelled) &&
               touchStatus_ == 1) {
        endTouch();
    }
}

void VKRTouchAccuracyViewController::endTouch() {
    ++badTaps_;
    recordTap(badTouchLocation_, false);
    checkForNextTarget();
}

void VKRTouchAccuracyViewController::recordTap(Panelry::Point tap, bool hit) {
    const Panelry::Point centre = targetView_->center();
    allResults_.append(platform::Value::dictionary(
        {{"tapX", tap.x}, {"tapY", tap.y}, {"targetX", centre.x}, {"targetY", centre.y}, {"hit", hit}}));
}

void VKRTouchAccuracyViewController::checkForNextTarget() {
    if (totalTaps() == numberOfBlocks_) {
        endTestWithStatusCode(badTaps_ > 0 ? 1 : 0);
        return;
    }
    badTouchLocation_ = {};
    touchStatus_ = 0;
    placeNextTarget();
}

void VKRTouchAccuracyViewController::endTestWithStatusCode(int status) {
    if (ended_)
        return;
    ended_ = true;
    auto record = this->record();
    record->setTestStatus(platform::Value(status));
    // make() comes here before a target exists, so this branch must not use the target view.
    if (status == -1) {
        VKRLogf(kVKRLogError, "[ERROR] - Touch Accuracy Test: Parameter not found.");
        record->setData(platform::Value::dictionary());
    } else {
        const Panelry::Rect bounds = Panelry::Application::shared().screen().bounds();
        record->setData(platform::Value::dictionary({{"displayResX", bounds.size.width},
                                                     {"displayResY", bounds.size.height},
                                                     {"allTaps", allResults_}}));
    }
    finishTest();
}

} // namespace Diagnostics
