// VKRTouchAccuracyTarget: the outlined block the touch accuracy test asks the user to tap. A touch
// that begins on it tells its delegate and flashes it; when the touch ends (or is cancelled) the
// delegate gets the point where it began, in the target's coordinates.
#pragma once

#include <Panelry/view.h>

#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

class VKRTouchAccuracyTargetDelegate {
public:
    virtual ~VKRTouchAccuracyTargetDelegate() = default;
    virtual void targetBeganTap() = 0;
    virtual void targetFinishedTapAtLocation(Panelry::Point location) = 0;
};

class VKRTouchAccuracyTarget : public Panelry::View {
public:
    using Panelry::View::View;
    std::string className() const override { return "VKRTouchAccuracyTarget"; }
    void setDelegate(std::weak_ptr<VKRTouchAccuracyTargetDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    Panelry::Point touchedLocation() const { return touchedLocation_; }

    void touchesBegan(const std::vector<Panelry::Touch> &touches, const Panelry::Event &event) override;
    void touchesMoved(const std::vector<Panelry::Touch> &touches, const Panelry::Event &event) override;
    void touchesEnded(const std::vector<Panelry::Touch> &touches, const Panelry::Event &event) override;
    void touchesCancelled(const std::vector<Panelry::Touch> &touches, const Panelry::Event &event) override;

private:
    void finishTap();
    std::weak_ptr<VKRTouchAccuracyTargetDelegate> delegate_;
    Panelry::Point touchedLocation_;
};

} // namespace Diagnostics
