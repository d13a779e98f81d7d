// The regions of a touch map as views of a screen: given in device pixels, laid out in points.
#pragma once

#include <Panelry/view.h>

#include <vector>

namespace Diagnostics {

// One view a region, each added to `parent` in the map's order; answers them in that order.
std::vector<Panelry::ViewRef> VKRLayOutTouchRegions(Panelry::View &parent,
                                                    const std::vector<Panelry::Rect> &pixels);

} // namespace Diagnostics
