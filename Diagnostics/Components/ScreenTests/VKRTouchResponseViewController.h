// VKRTouchResponseViewController: the touch response screen. The server's regions lie invisibly on
// a white screen; each one a finger reaches takes the block colour. Every region reached ends the
// test with 0; no new region for "timeoutSeconds" after the last one ends it with 1 and the
// regions never reached (in points). Before the first region no time-out runs.
//
// Invariants:
// - The screen ends once: a time-out racing the last region, a second check, a touch or a tick
//   after a cancel or after the screen disappeared change nothing.
// - A cancel stops the time-out and leaves the record as it stood.
#pragma once

#include "VKRMainQueueTimer.h"
#include "VKRTestViewController.h"

#include <Panelry/geometry.h>

#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr int64_t kVKRTouchResponseTestID = 3903;

class VKRTouchResponseViewController : public VKRTestViewController {
public:
    // Nil when a parameter is missing (status -1 written, the test told it finished).
    static std::shared_ptr<VKRTouchResponseViewController>
    make(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
         std::weak_ptr<VKRTestViewControllerDelegate> delegate);
    using VKRTestViewController::VKRTestViewController;
    std::string className() const override { return "VKRTouchResponseViewController"; }

    bool parameterize(const platform::Value &parameters);
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void highlightView(Panelry::View &region);
    void timeOut() { endTestWithStatusCode(1); }
    void checkIfAllViewsHaveBeenTouched();
    void endTestWithStatusCode(int status);

    const std::vector<Panelry::ViewRef> &touchRegions() const { return touchRegions_; }
    bool testFinished() const { return testFinished_; }

protected:
    void screenWillCancel() override;
    void handleTouches(VKRTestScreenView::Phase phase, const std::vector<Panelry::Touch> &touches) override;

private:
    void setupView();
    void touchAt(const Panelry::Touch &touch);
    std::vector<Panelry::Rect> regions_; // pixels
    std::string blockColor_;
    int32_t timeoutSeconds_ = 0;
    VKRMainQueueTimer timeoutTimer_;
    bool testFinished_ = false;
    bool laidOut_ = false;
    std::vector<Panelry::ViewRef> touchRegions_;
};

} // namespace Diagnostics
