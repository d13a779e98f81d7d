// VKRTouchAccuracyViewController: the touch accuracy screen. One outlined target at a time sits at
// the server's positions (shuffled once); a touch that begins on it is a hit at its starting point,
// one that begins elsewhere a miss, and either way the target moves on. After one tap per
// position the test ends: 0 when every tap hit, 1 otherwise, with every tap recorded.
//
// Invariants:
// - One entry per tap, in tap order; the target shown is the position at index goodTaps + badTaps.
// - The screen ends once; after the end or a cancel touches change nothing.
#pragma once

#include "VKRTestViewController.h"
#include "VKRTouchAccuracyTarget.h"

#include <foundation/value.h>

#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr int64_t kVKRTouchAccuracyTestID = 3904;

class VKRTouchAccuracyViewController : public VKRTestViewController, public VKRTouchAccuracyTargetDelegate {
public:
    // Nil when a parameter is missing (status -1 written, the test told it finished).
    static std::shared_ptr<VKRTouchAccuracyViewController>
    make(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
         std::weak_ptr<VKRTestViewControllerDelegate> delegate);
    using VKRTestViewController::VKRTestViewController;
    std::string className() const override { return "VKRTouchAccuracyViewController"; }

    bool parameterize(const platform::Value &parameters);
    void viewWillAppear(bool animated) override;

    void targetBeganTap() override;
    void targetFinishedTapAtLocation(Panelry::Point location) override;
    void endTestWithStatusCode(int status);

    const platform::Value::Array &positions() const { return positions_; }
    const std::shared_ptr<VKRTouchAccuracyTarget> &targetView() const { return targetView_; }
    int32_t totalTaps() const { return goodTaps_ + badTaps_; }

protected:
    void screenWillCancel() override { ended_ = true; }
    void handleTouches(VKRTestScreenView::Phase phase, const std::vector<Panelry::Touch> &touches) override;

private:
    void setupView();
    void placeNextTarget();
    void checkForNextTarget();
    void endTouch();
    void recordTap(Panelry::Point tap, bool hit);

    float blockWidth_ = 0;
    float blockHeight_ = 0;
    platform::Value::Array positions_;
    std::shared_ptr<VKRTouchAccuracyTarget> targetView_;
    int32_t numberOfBlocks_ = 0;
    uint32_t touchStatus_ = 0;
    int32_t goodTaps_ = 0;
    int32_t badTaps_ = 0;
    Panelry::Point badTouchLocation_;
    platform::Value allResults_ = platform::Value::array();
    bool ended_ = false;
};

} // namespace Diagnostics
