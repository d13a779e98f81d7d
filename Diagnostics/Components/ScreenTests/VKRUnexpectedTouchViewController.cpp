/*
 * Runs a timed watch for touches: a repeating one-second timer counts up to minutesToRun_ and
 * advances a progress panel, while touch events colour the view they hit and are logged with their
 * time and kind. The log is three parallel vectors, which endTest turns into the record, with
 * status 0 when they are empty and 1 otherwise. The last tick schedules that end half a second
 * ahead. stop() sets ended_, after which ticks, touches and a further endTest do nothing. The
 * parameters must be read before the view appears, because the layout and the count depend on
 * them.
 */
#include "VKRUnexpectedTouchViewController.h"

#include "VKRScreenTestParameters.h"
#include "VKRTouchRegions.h"

#include <VKRHexColor.h>
#include <VKRLogging.h>

#include <Panelry/animation.h>
#include <Panelry/application.h>
#include <Panelry/layout.h>

#include <foundation/clock.h>

#include <dispatch/queue.h>

#include <limits>

namespace Diagnostics {

namespace {

using Panelry::LayoutAttribute;
using Panelry::LayoutConstraint;
using Panelry::LayoutRelation;

// "%d" of a localised format filled with a whole number.
std::string fill(std::string format, int64_t number) {
    // Only the first "%d" is replaced, and a format without one comes back unchanged.
    if (auto at = format.find("%d"); at != std::string::npos)
        format.replace(at, 2, std::to_string(number));
    return format;
}

// The multiplier is fixed at 1, so an equality reads: first's attribute is second's plus the
// constant. An empty second view with NotAnAttribute makes the constant a plain size.
Panelry::ConstraintRef constraint(const Panelry::ViewRef &first, LayoutAttribute a, LayoutRelation relation,
                                  const Panelry::ViewRef &second, LayoutAttribute b, double constant,
                                  float priority = Panelry::kLayoutPriorityRequired) {
    auto made = LayoutConstraint::make(first, a, relation, second, b, 1, constant);
    made->setPriority(priority);
    return made;
}

std::shared_ptr<Panelry::Label> panelLabel(double fontSize, int lines, std::string text) {
    auto label = std::make_shared<Panelry::Label>();
    label->setOpaque(false);
    label->setTextAlignment(Panelry::TextAlignment::Center);
    label->setNumberOfLines(lines);
    // The wrapping width is what the constraints leave inside the panel: 280 less 20 on either
    // side is 240.
    label->setPreferredMaxLayoutWidth(240);
    label->setFont(Panelry::Font::systemFont(fontSize));
    label->setText(std::move(text));
    label->setUserInteractionEnabled(false);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

} // namespace

std::shared_ptr<VKRUnexpectedTouchViewController>
VKRUnexpectedTouchViewController::make(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
                                       std::weak_ptr<VKRTestViewControllerDelegate> delegate) {
    auto screen =
        std::make_shared<VKRUnexpectedTouchViewController>(std::move(test), fullScreen, std::move(delegate));
    if (!screen->parameterize(screen->parameters())) {
        screen->testFailedToExecute();
        return nullptr;
    }
    screen->resetRecord();
    return screen;
}

bool VKRUnexpectedTouchViewController::parameterize(const platform::Value &parameters) {
    const auto *fade = parameters.find("fadeColor");
    const auto *touch = parameters.find("touchColor");
    const auto *minutes = parameters.find("minutesToRun");
    if (!fade || !touch || !minutes || !fade->isText() || !touch->isText() || !minutes->isNumber())
        return false;
    auto regions = VKRReadTouchMap(parameters["touchMap"]);
    // The upper limit comes to 35791394 minutes, whose 2147483640 seconds still fit an int32.
    auto count = minutes->asInt64();
    // Less than a minute never ends (and none divides by zero).
    if (!regions || !count || *count < 1 || *count > std::numeric_limits<int32_t>::max() / 60)
        return false;
    regions_ = std::move(*regions);
    fadeColor_ = *fade->asText();
    touchColor_ = *touch->asText();
    minutesToRun_ = static_cast<int32_t>(*count);
    return true;
}

// Below 2 the singular text is used, for 1 and also for the 0 that the last tick passes.
std::string VKRUnexpectedTouchViewController::remainingText(int64_t minutes) const {
    return fill(text(minutes < 2 ? "MINUTE_REMAINING" : "MINUTES_REMAINING"), minutes);
}

void VKRUnexpectedTouchViewController::viewWillAppear(bool animated) {
    VKRTestViewController::viewWillAppear(animated);
    setupView();
}

void VKRUnexpectedTouchViewController::setupView() {
    // A second appearance would otherwise add another panel and schedule the timer again.
    if (laidOut_)
        return;
    laidOut_ = true;
    view()->setBackgroundColor(Panelry::Color::whiteColor());
    // The returned list can be dropped: the screen's view holds the regions as subviews, and the
    // touch log refers to them weakly.
    for (const auto &region : VKRLayOutTouchRegions(*view(), regions_))
        region->setMultipleTouchEnabled(true);
    view()->setMultipleTouchEnabled(true);

    progressView_ = Panelry::View::make();
    progressView_->setBackgroundColor(colorWithHexValue("EEEEEE"));
    progressView_->setAlpha(0.75);
    progressView_->mutableLayer().cornerRadius = 8;
    // Interaction is off for the panel and for all it holds, so hit testing passes through to what
    // lies below and a touch on the panel is logged against that view.
    progressView_->setUserInteractionEnabled(false);
    progressView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    progressLabel_ = panelLabel(17, 2, remainingText(minutesToRun_));
    doNotDisturbLabel_ = panelLabel(27, 3, text("DO_NOT_DISTURB_THE_DEVICE"));
    progressBar_ = std::make_shared<Panelry::ProgressView>();
    progressBar_->setProgress(0);
    progressBar_->setOpaque(false);
    progressBar_->setUserInteractionEnabled(false);
    progressBar_->setTranslatesAutoresizingMaskIntoConstraints(false);

    setNeedsUpdateConstraints();
    view()->addSubview(progressView_);
    progressView_->addSubview(progressLabel_);
    progressView_->addSubview(progressBar_);
    progressView_->addSubview(doNotDisturbLabel_);
    // The constraints tie the panel to its contents and to the screen's view, so the views have to
    // be in one tree before this call installs them.
    updateViewConstraints();

    std::weak_ptr<VKRUnexpectedTouchViewController> weak =
        std::static_pointer_cast<VKRUnexpectedTouchViewController>(shared_from_this());
    // The repeating timer belongs to the screen, so a strong reference here would keep the screen
    // alive for as long as the timer runs.
    progressTimer_.schedule(platform::seconds(1), true, [weak] {
        if (auto self = weak.lock())
            self->updateTimer();
    });
}

void VKRUnexpectedTouchViewController::updateViewConstraints() {
    VKRTestViewController::updateViewConstraints();
    // This can run before the panel exists and again after it is laid out; a panel that already
    // has constraints must not get a second set.
    if (!progressView_ || !progressView_->constraints().empty())
        return;
    const auto &panel = progressView_;
    const auto &label = progressLabel_;
    const auto &request = doNotDisturbLabel_;
    const auto &bar = progressBar_;
    const Panelry::ViewRef none;
    const auto eq = LayoutRelation::Equal;
    const auto ge = LayoutRelation::GreaterThanOrEqual;
    using A = LayoutAttribute;
    // The minimum heights here and on the panel carry 750 instead of the required priority, so
    // they can yield where required constraints leave no room.
    request->addConstraint(constraint(request, A::Height, ge, none, A::NotAnAttribute, 65, 750));
    bar->addConstraint(constraint(bar, A::Width, eq, none, A::NotAnAttribute, 240));
    label->addConstraint(constraint(label, A::Height, ge, none, A::NotAnAttribute, 21, 750));
    // Read from the top, the panel is 15, the request, 15, the bar, 16, the label, 16, so its
    // height follows its texts. The bar's centre must also lie 21 below the panel's, which holds
    // only if the request is 44 taller than the label; the minimums of 65 and 21 fit, as (65 - 21)
    // / 2 - 1 = 21. Changing one of these numbers means recomputing the others.
    panel->addConstraints({
        constraint(panel, A::CenterX, eq, label, A::CenterX, 0),
        constraint(request, A::Leading, eq, panel, A::Leading, 20),
        constraint(panel, A::Height, ge, none, A::NotAnAttribute, 150, 750),
        constraint(panel, A::CenterX, eq, request, A::CenterX, 0),
        constraint(panel, A::Width, eq, none, A::NotAnAttribute, 280),
        constraint(bar, A::Top, eq, request, A::Bottom, 15),
        constraint(panel, A::CenterX, eq, bar, A::CenterX, 0),
        constraint(label, A::Leading, eq, panel, A::Leading, 20),
        constraint(panel, A::Trailing, eq, request, A::Trailing, 20),
        constraint(panel, A::Trailing, eq, label, A::Trailing, 20),
        constraint(label, A::Top, eq, bar, A::Bottom, 16),
        constraint(request, A::Top, eq, panel, A::Top, 15),
        constraint(panel, A::CenterY, eq, bar, A::CenterY, -21),
        constraint(panel, A::Bottom, eq, label, A::Bottom, 16),
    });
    view()->addConstraints({constraint(panel, A::CenterX, eq, view(), A::CenterX, 0),
                            constraint(panel, A::CenterY, eq, view(), A::CenterY, 0)});
}

void VKRUnexpectedTouchViewController::handleTouches(VKRTestScreenView::Phase phase,
                                                     const std::vector<Panelry::Touch> &touches) {
    if (ended_ || touches.empty() || phase == VKRTestScreenView::Phase::Cancelled)
        return;
    // Indexed by the phase's value, so the order has to match the enumeration's Began, Moved,
    // Ended; Cancelled has already returned above.
    static const char *const kKinds[] = {"touchesBegan", "touchesMoved", "touchesEnded"};
    // One event gives at most one entry, taken from its first touch. There is no filter on the
    // view, so a touch outside the regions that hits the background counts as well.
    Panelry::View *hit = view()->hitTest(touches.front().locationInView(*view()));
    if (hit)
        highlightView(*hit, kKinds[static_cast<int>(phase)]);
}

void VKRUnexpectedTouchViewController::highlightView(Panelry::View &target, const std::string &touchEvent) {
    auto touched = target.shared_from_this();
    touched->setBackgroundColor(colorWithHexValue(touchColor_));
    // The three vectors grow together, because endTest reads them by one index. A finger that
    // begins, moves twice and ends on the screen leaves four entries, not one.
    hitPixels_.push_back(touched);
    hitPixelTimes_.push_back(platform::Clock::now().unixMilliseconds());
    touchEvents_.push_back(touchEvent);
    const Panelry::Color fade = colorWithHexValue(fadeColor_);
    Panelry::Animations::animate(
        platform::seconds(2.0), touched, [touched, fade] { touched->setBackgroundColor(fade); }, {},
        platform::seconds(0.5));
}

void VKRUnexpectedTouchViewController::updateTimer() {
    // endScheduled_ covers the half second between the last tick and endTest, when ended_ is still
    // false.
    if (ended_ || endScheduled_)
        return;
    std::weak_ptr<VKRUnexpectedTouchViewController> weak =
        std::static_pointer_cast<VKRUnexpectedTouchViewController>(shared_from_this());
    const int64_t total = static_cast<int64_t>(minutesToRun_) * 60;
    const int64_t ticked = ++secondsTicked_;
    // The tick's animation ends when the next tick starts: it animates no view of its own, so the
    // next one does not interrupt it, and it reads the count it made, whichever of the two the
    // clock runs first.
    Panelry::Animations::animate(
        platform::seconds(1.0), nullptr,
        [this, ticked, total] {
            // Converted before dividing, since whole numbers would give 0 until the last tick: for
            // 2 minutes, tick 30 of 120 gives 0.25.
            progressBar_->setProgress(
                static_cast<float>(static_cast<double>(ticked) / static_cast<double>(total)), true);
        },
        [weak, ticked, total](bool finished) {
            auto self = weak.lock();
            if (!finished || !self || self->ended_ || self->endScheduled_)
                return;
            // The whole-number division lowers the text after each full 60 ticks: for 2 minutes,
            // ticks 1 to 59 show 2, 60 to 119 show 1, and tick 120 gives 0, which the completed
            // text replaces at once.
            self->progressLabel_->setText(self->remainingText(self->minutesToRun_ - ticked / 60));
            if (ticked < total)
                return;
            self->progressLabel_->setText(text("TEST_COMPLETED"));
            self->endScheduled_ = true;
            self->progressTimer_.invalidate();
            // The completed text stays up for this half second, until endTest hides the panel.
            // Touches are still logged meanwhile, because ended_ is not yet set.
            platform::Queue::main()->asyncAfter(platform::seconds(0.5), [weak] {
                if (auto screen = weak.lock())
                    screen->endTest();
            });
        });
}

// Stopping the timer alone would not do: an animation's completion or the delayed endTest may
// still be pending, and both look at ended_.
void VKRUnexpectedTouchViewController::stop() {
    ended_ = true;
    progressTimer_.invalidate();
}

void VKRUnexpectedTouchViewController::endTest() {
    // A screen that has disappeared is already stopped, so a delayed end then writes no record.
    if (ended_)
        return;
    stop();
    auto record = this->record();
    record->setTestStatus(platform::Value(hitPixels_.empty() ? 0 : 1));
    platform::Value found = platform::Value::array();
    for (size_t k = 0; k < hitPixels_.size(); ++k) {
        // The log does not keep views alive; an entry whose view is gone still counts, with an
        // empty rectangle beside its time and kind.
        auto touched = hitPixels_[k].lock();
        const Panelry::Rect frame = touched ? touched->frame() : Panelry::Rect{};
        const Panelry::Rect bounds = touched ? touched->bounds() : Panelry::Rect{};
        found.append(platform::Value::dictionary({{"xPos", frame.origin.x},
                                                  {"yPos", frame.origin.y},
                                                  {"width", bounds.size.width},
                                                  {"height", bounds.size.height},
                                                  {"timestamp", hitPixelTimes_[k]},
                                                  {"touchEvent", touchEvents_[k]}}));
    }
    const Panelry::Rect screen = Panelry::Application::shared().screen().bounds();
    record->setData(platform::Value::dictionary({{"displayResX", screen.size.width},
                                                 {"displayResY", screen.size.height},
                                                 {"touchesFound", std::move(found)}}));
    hideProgressView();
    finishTest();
}

// Called by make() on a screen that was refused its parameters, so it has to work before the
// layout and does not depend on the panel.
void VKRUnexpectedTouchViewController::testFailedToExecute() {
    stop();
    VKRLogf(kVKRLogError, "[ERROR] - Unexpected Touch Test: Parameter not found.");
    auto record = this->record();
    record->setTestStatus(platform::Value(-1));
    record->setData(platform::Value::dictionary());
    hideProgressView();
    finishTest();
}

void VKRUnexpectedTouchViewController::hideProgressView() {
    // Without this test the failure path would dereference a panel that setupView never made.
    if (!progressView_)
        return;
    progressView_->setAlpha(0);
    for (const auto &subview : progressView_->subviews())
        subview->setAlpha(0);
}

void VKRUnexpectedTouchViewController::viewDidDisappear(bool animated) {
    VKRTestViewController::viewDidDisappear(animated);
    // Disappearing ends the watch whatever the cause; after a normal end this second stop changes
    // nothing.
    stop();
}

} // namespace Diagnostics
