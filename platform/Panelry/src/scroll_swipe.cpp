// Page swipes of a scroll view through the driver's touches.
#include <Panelry/scroll_swipe.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Panelry {

// Rounds to the nearest page: at width 320 an offset of 470 is page 1 and 490 is page 2. A view
// without width is on page 0.
int currentPage(const ScrollView &scrollView) {
    const double width = scrollView.bounds().width();
    return width > 0 ? static_cast<int>(std::lround(scrollView.contentOffset().x / width)) : 0;
}

// A partly filled last page counts: content 700 wide in a view 320 wide has 3 pages. Empty content
// still has one.
int pageCount(const ScrollView &scrollView) {
    const double width = scrollView.bounds().width();
    return width > 0 ? std::max(1, static_cast<int>(std::ceil(scrollView.contentSize().width / width))) : 1;
}

// Each pass drags over 80% of the width and reads the page again. A pass that changes nothing ends
// the loop, so an unreachable page can't hang it and the result may differ from `page`.
int swipeToPage(Driver &driver, ScrollView &scrollView, int page, int touches) {
    // The drag can run handlers that release the view, which is read again afterwards.
    const auto keep = scrollView.shared_from_this();
    touches = std::clamp(touches, 1, 10);
    int at = currentPage(scrollView);
    while (at != page) {
        const Rect frame = scrollView.frameInWindow();
        const double width = frame.width();
        const bool forward = page > at;
        const double startX = forward ? frame.minX() + width * 0.9 : frame.minX() + width * 0.1;
        std::vector<Point> fingers;
        // The fingers are stacked 40 points apart around the middle: two sit at -20 and +20, three
        // at -40, 0 and +40.
        for (int i = 0; i < touches; ++i)
            fingers.push_back({startX, frame.midY() + 40.0 * (i - (touches - 1) / 2.0)});
        driver.drag(fingers, {forward ? -width * 0.8 : width * 0.8, 0});
        const int reached = currentPage(scrollView);
        if (reached == at)
            break;
        at = reached;
    }
    return at;
}

} // namespace Panelry
