// VKRUnexpectedTouchViewController: the unexpected touch screen. A white screen with a centred
// panel asking not to touch the device runs for "minutesToRun" minutes with a progress bar; every
// touch event meanwhile is recorded with the region it fell in (or the screen's own view), its
// time in milliseconds since 1970 and its kind, and the region flashes. It always runs its full
// time and fails when anything was recorded.
//
// Invariants:
// - The end is scheduled once (when "TEST_COMPLETED" shows the tick stops) and runs once; after it,
//   or after a cancel, a late tick, touch, animation completion or delayed block changes nothing.
// - The three hit arrays always have the same length.
#pragma once

#include "VKRMainQueueTimer.h"
#include "VKRTestViewController.h"

#include <Panelry/controls.h>
#include <Panelry/geometry.h>

#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr int64_t kVKRUnexpectedTouchTestID = 3905;

class VKRUnexpectedTouchViewController : public VKRTestViewController {
public:
    // Nil when a parameter is missing or refused (status -1 written, the test told it finished).
    static std::shared_ptr<VKRUnexpectedTouchViewController>
    make(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
         std::weak_ptr<VKRTestViewControllerDelegate> delegate);
    using VKRTestViewController::VKRTestViewController;
    std::string className() const override { return "VKRUnexpectedTouchViewController"; }

    bool parameterize(const platform::Value &parameters);
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void updateViewConstraints() override;

    void updateTimer();
    void highlightView(Panelry::View &view, const std::string &touchEvent);
    void endTest();
    void testFailedToExecute();

    const std::shared_ptr<Panelry::View> &progressView() const { return progressView_; }
    const std::shared_ptr<Panelry::Label> &progressLabel() const { return progressLabel_; }
    const std::shared_ptr<Panelry::ProgressView> &progressBar() const { return progressBar_; }
    int64_t secondsTicked() const { return secondsTicked_; }

protected:
    void screenWillCancel() override { stop(); }
    void handleTouches(VKRTestScreenView::Phase phase, const std::vector<Panelry::Touch> &touches) override;

private:
    void setupView();
    void stop();
    void hideProgressView();
    std::string remainingText(int64_t minutes) const;

    std::vector<Panelry::Rect> regions_; // pixels
    std::string fadeColor_;
    std::string touchColor_;
    int32_t minutesToRun_ = 0;
    std::shared_ptr<Panelry::View> progressView_;
    std::shared_ptr<Panelry::ProgressView> progressBar_;
    std::shared_ptr<Panelry::Label> progressLabel_;
    std::shared_ptr<Panelry::Label> doNotDisturbLabel_;
    VKRMainQueueTimer progressTimer_;
    std::vector<std::weak_ptr<Panelry::View>> hitPixels_;
    std::vector<int64_t> hitPixelTimes_;
    std::vector<std::string> touchEvents_;
    int64_t secondsTicked_ = 0;
    bool ended_ = false;
    bool endScheduled_ = false;
    bool laidOut_ = false;
};

} // namespace Diagnostics
