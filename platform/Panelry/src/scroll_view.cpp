// Scroll views and the minimal collection view.
#include <Panelry/scroll_view.h>

#include <Panelry/main_thread.h>

#include <cmath>

namespace Panelry {

// The size is stored before the observer hears of it, and setting an equal size notifies nobody.
void ScrollView::setContentSize(Size s) {
    requireMainThread("-[ScrollView setContentSize:]");
    if (s == contentSize_)
        return;
    contentSize_ = s;
    if (sizeObserver_)
        sizeObserver_(s);
}

// The offset is kept as the origin of the bounds. The early return for an equal offset also ends
// the recursion when a delegate sets the same offset again from scrollViewDidScroll.
void ScrollView::setContentOffset(Point p, bool animated) {
    (void)animated;
    requireMainThread("-[ScrollView setContentOffset:animated:]");
    if (p == contentOffset())
        return;
    setBoundsOrigin(p);
    if (auto d = delegate())
        d->scrollViewDidScroll(*this);
}

// Plays a whole drag in one call, in this order: scroll, end of dragging, snap to a page, end of
// decelerating. The delegate is fetched anew for each callback because an earlier one may have
// replaced it, and `keep` holds the view through them.
void ScrollView::dragTo(Point offset) {
    if (!scrollEnabled_)
        return;
    auto keep = shared_from_this();
    setContentOffset(offset);
    bool decelerate = paging_;
    if (auto d = delegate())
        d->scrollViewDidEndDragging(*this, decelerate);
    if (paging_ && bounds().width() > 0) {
        // Snaps to the nearest page from the offset asked for: 500 at width 320 is 1.56 pages, so
        // the view settles on page 2 at 640.
        double page = std::round(offset.x / bounds().width());
        setContentOffset({page * bounds().width(), offset.y});
    }
    if (auto d = delegate())
        d->scrollViewDidEndDecelerating(*this);
}

std::vector<std::string> ScrollView::dumpFacts() const {
    auto facts = View::dumpFacts();
    if (!showsHorizontalIndicator_)
        facts.push_back("no-horizontal-indicator");
    if (!showsVerticalIndicator_)
        facts.push_back("no-vertical-indicator");
    return facts;
}

// Moves each axis by the least that brings the rectangle's edge into view: with 0 to 320 visible,
// a right edge at 400 gives offset 80. If the rectangle sticks out on both sides, its near edge
// wins. One already in view leaves the offset equal, so the delegate isn't called.
void ScrollView::scrollRectToVisible(Rect r, bool animated) {
    Point offset = contentOffset();
    Rect visible = bounds();
    if (r.minY() < visible.minY())
        offset.y = r.minY();
    else if (r.maxY() > visible.maxY())
        offset.y = r.maxY() - visible.height();
    if (r.minX() < visible.minX())
        offset.x = r.minX();
    else if (r.maxX() > visible.maxX())
        offset.x = r.maxX() - visible.width();
    setContentOffset(offset, animated);
}

void CollectionView::reloadData() {
    requireMainThread("-[CollectionView reloadData]");
    ++reloads_;
    // The old cells go before the data source is looked at, so a source that no longer exists
    // leaves the view empty.
    for (auto &[path, view] : items_)
        view->removeFromSuperview();
    items_.clear();
    auto source = dataSource_.lock();
    if (!source)
        return;
    int sections = source->numberOfSections(*this);
    for (int s = 0; s < sections; ++s) {
        int n = source->numberOfItems(*this, s);
        for (int i = 0; i < n; ++i) {
            IndexPath path{s, i};
            // An item without a cell is skipped, so items_ can hold fewer entries than the source
            // counts.
            if (auto cell = source->cellForItem(*this, path)) {
                addSubview(cell);
                items_.emplace_back(path, cell);
            }
        }
    }
}

// Only passes the path to the delegate: it isn't checked against items_, and no selection is
// stored.
void CollectionView::selectItem(IndexPath path) {
    if (auto d = collectionDelegate())
        d->didSelectItem(*this, path);
}

} // namespace Panelry
