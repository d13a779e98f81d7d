/*
 * Lays the rectangles of a touch map out as subviews, dividing by the screen's scale: at a scale
 * of 2, a region at 100, 40 of 60 by 20 pixels sits at 50, 20 with 30 by 10 points.
 */
#include "VKRTouchRegions.h"

#include <Panelry/application.h>

namespace Diagnostics {

std::vector<Panelry::ViewRef> VKRLayOutTouchRegions(Panelry::View &parent,
                                                    const std::vector<Panelry::Rect> &pixels) {
    const double scale = Panelry::Application::shared().screen().scale();
    std::vector<Panelry::ViewRef> regions;
    regions.reserve(pixels.size());
    for (const auto &rect : pixels) {
        auto region = Panelry::View::make(Panelry::Rect::make(
            rect.origin.x / scale, rect.origin.y / scale, rect.size.width / scale, rect.size.height / scale));
        parent.addSubview(region);
        regions.push_back(std::move(region));
    }
    return regions;
}

} // namespace Diagnostics
