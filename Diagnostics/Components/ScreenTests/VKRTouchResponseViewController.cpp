/*
 * Tracks the regions by their view tag: 1 is still waiting, 0 is reached. A touch is hit-tested to
 * a waiting region, which restarts the time-out and queues two steps on the main queue, first the
 * recolouring and retagging, then a look for regions still waiting. That look or the timer ends
 * the test; the record is written from the remaining tags, and the report follows half a second
 * later.
 */
#include "VKRTouchResponseViewController.h"

#include "VKRScreenTestParameters.h"
#include "VKRTouchRegions.h"

#include <VKRHexColor.h>
#include <VKRLogging.h>

#include <Panelry/application.h>

#include <dispatch/queue.h>

#include <limits>

namespace Diagnostics {

std::shared_ptr<VKRTouchResponseViewController>
VKRTouchResponseViewController::make(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
                                     std::weak_ptr<VKRTestViewControllerDelegate> delegate) {
    auto screen =
        std::make_shared<VKRTouchResponseViewController>(std::move(test), fullScreen, std::move(delegate));
    if (!screen->parameterize(screen->parameters())) {
        screen->endTestWithStatusCode(-1);
        return nullptr;
    }
    screen->resetRecord();
    return screen;
}

bool VKRTouchResponseViewController::parameterize(const platform::Value &parameters) {
    const auto *map = parameters.find("touchMap");
    const auto *color = parameters.find("blockColor");
    const auto *timeout = parameters.find("timeoutSeconds");
    if (!map || !color || !timeout || !color->isText() || !timeout->isNumber())
        return false;
    auto regions = VKRReadTouchMap(*map);
    if (!regions)
        return false;
    auto seconds = timeout->asInt64();
    if (!seconds)
        return false;
    regions_ = std::move(*regions);
    blockColor_ = *color->asText();
    // Seconds beyond the int32 range are clamped, not refused: 3000000000 becomes 2147483647.
    timeoutSeconds_ = static_cast<int32_t>(std::clamp<int64_t>(*seconds, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
    return true;
}

void VKRTouchResponseViewController::viewWillAppear(bool animated) {
    VKRTestViewController::viewWillAppear(animated);
    setupView();
}

void VKRTouchResponseViewController::setupView() {
    // A second appearance would otherwise add a second set of regions, all waiting again, on top
    // of those already reached.
    if (laidOut_)
        return;
    laidOut_ = true;
    view()->setBackgroundColor(Panelry::Color::whiteColor());
    touchRegions_ = VKRLayOutTouchRegions(*view(), regions_);
    // The regions are as white as the background, so until one is reached only its tag sets it
    // apart.
    for (const auto &region : touchRegions_) {
        region->setTag(1);
        region->setBackgroundColor(Panelry::Color::whiteColor());
    }
}

void VKRTouchResponseViewController::handleTouches(VKRTestScreenView::Phase phase,
                                                   const std::vector<Panelry::Touch> &touches) {
    if (touches.empty() || phase == VKRTestScreenView::Phase::Cancelled)
        return;
    // Of a group that begins only the first touch counts, while for moves and ends each touch is
    // followed, so several sliding fingers can reach regions at once.
    if (phase == VKRTestScreenView::Phase::Began) {
        touchAt(touches.front());
        return;
    }
    for (const auto &touch : touches)
        touchAt(touch);
}

void VKRTouchResponseViewController::touchAt(const Panelry::Touch &touch) {
    if (testFinished_)
        return;
    Panelry::View *hit = view()->hitTest(touch.locationInView(*view()));
    // A region already retagged to 0 stops here, so rubbing over it again does not put off the
    // time-out.
    if (hit && hit->tag() == 1)
        highlightView(*hit);
}

void VKRTouchResponseViewController::highlightView(Panelry::View &region) {
    std::weak_ptr<VKRTouchResponseViewController> weak =
        std::static_pointer_cast<VKRTouchResponseViewController>(shared_from_this());
    // The timer is a member of the screen, so its block holds the screen weakly; a strong
    // reference would make the two keep each other alive.
    timeoutTimer_.schedule(platform::seconds(timeoutSeconds_), false, [weak] {
        if (auto self = weak.lock())
            self->timeOut();
    });
    std::weak_ptr<Panelry::View> weakRegion = region.shared_from_this();
    const Panelry::Color color = colorWithHexValue(blockColor_);
    // If the test ends or is cancelled before this step runs, the region keeps its tag and colour.
    platform::Queue::main()->async([weak, weakRegion, color] {
        auto self = weak.lock();
        auto reached = weakRegion.lock();
        if (!self || !reached || self->testFinished_)
            return;
        reached->setBackgroundColor(color);
        reached->setTag(0);
    });
    // Must follow the step queued above: the main queue runs its blocks in order, so the check
    // sees the last region already at 0. A check made directly at this point would still read 1
    // and leave the test to its time-out.
    checkIfAllViewsHaveBeenTouched();
}

void VKRTouchResponseViewController::checkIfAllViewsHaveBeenTouched() {
    std::weak_ptr<VKRTouchResponseViewController> weak =
        std::static_pointer_cast<VKRTouchResponseViewController>(shared_from_this());
    platform::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // The scan covers the screen's direct subviews, not touchRegions_, so another view given
        // the tag 1 would hold up the end.
        for (const auto &subview : self->view()->subviews())
            if (subview->tag() == 1)
                return;
        self->endTestWithStatusCode(0);
    });
}

void VKRTouchResponseViewController::endTestWithStatusCode(int status) {
    if (testFinished_)
        return;
    testFinished_ = true;
    timeoutTimer_.invalidate();
    auto record = this->record();
    record->setTestStatus(platform::Value(status));
    // make() arrives here before the regions are laid out, so this end needs no view and reports
    // at once.
    if (status == -1) {
        VKRLogf(kVKRLogError, "[ERROR] - Touch Response Test: Parameter not found.");
        record->setData(platform::Value::dictionary());
        finishTest();
        return;
    }
    // After a check that found no waiting region this list stays empty. The frames are in points,
    // so on a screen of scale 2 a region sent with x 100 is listed with xPos 50.
    platform::Value missed = platform::Value::array();
    for (const auto &region : touchRegions_) {
        if (region->tag() != 1)
            continue;
        const Panelry::Rect frame = region->frame();
        missed.append(platform::Value::dictionary({{"xPos", frame.origin.x},
                                                   {"yPos", frame.origin.y},
                                                   {"width", frame.size.width},
                                                   {"height", frame.size.height}}));
    }
    const Panelry::Rect bounds = Panelry::Application::shared().screen().bounds();
    record->setData(platform::Value::dictionary({{"displayResX", bounds.size.width},
                                                 {"displayResY", bounds.size.height},
                                                 {"missedRegions", std::move(missed)}}));
    std::weak_ptr<VKRTouchResponseViewController> weak =
        std::static_pointer_cast<VKRTouchResponseViewController>(shared_from_this());
    // The record is complete by now; only the report waits.
    platform::Queue::main()->asyncAfter(platform::seconds(0.5), [weak] {
        if (auto self = weak.lock())
            self->finishTest();
    });
}

void VKRTouchResponseViewController::viewDidDisappear(bool animated) {
    VKRTestViewController::viewDidDisappear(animated);
    timeoutTimer_.invalidate();
}

void VKRTouchResponseViewController::screenWillCancel() {
    // A cancelled test keeps its record as it stood: nothing of this screen writes after it.
    testFinished_ = true;
    timeoutTimer_.invalidate();
}

} // namespace Diagnostics
