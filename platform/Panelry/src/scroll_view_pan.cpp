// The scroll view's own pan: the content follows the touches' centroid while they move, and the
// lift ends the drag through dragTo.
#include <Panelry/gesture.h>
#include <Panelry/scroll_view.h>

#include <algorithm>

namespace Panelry {

const std::shared_ptr<PanGestureRecognizer> &ScrollView::panGestureRecognizer() {
    if (pan_)
        return pan_;
    // The view holds its recognisers, so the action holds the view weakly.
    std::weak_ptr<View> weak = weak_from_this();
    pan_ = std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer &recognizer) {
        if (auto self = std::static_pointer_cast<ScrollView>(weak.lock()))
            self->panned(static_cast<PanGestureRecognizer &>(recognizer));
    });
    addGestureRecognizer(pan_);
    return pan_;
}

void ScrollView::panned(PanGestureRecognizer &pan) {
    if (!scrollEnabled_)
        return;
    if (pan.state() == GestureState::Began)
        panStart_ = contentOffset();
    const Point moved = pan.translationInView(this);
    const double maxX = std::max(0.0, contentSize_.width - bounds().width());
    const double maxY = std::max(0.0, contentSize_.height - bounds().height());
    const Point offset{std::clamp(panStart_.x - moved.x, 0.0, maxX),
                       std::clamp(panStart_.y - moved.y, 0.0, maxY)};
    if (pan.state() == GestureState::Ended || pan.state() == GestureState::Cancelled)
        dragTo(offset);
    else
        setContentOffset(offset);
}

} // namespace Panelry
