// Turning a paging scroll view's pages the way a person does: swipes of one or more fingers across
// it, one page per swipe, through the touch router (so its recognisers decide what turns).
//
// Invariants: a swipe crosses 80% of the scroll view's width in the middle of its visible frame;
// the fingers sit 40 points apart vertically; swiping stops at the first swipe that turns nothing.
#pragma once

#include <Panelry/driver.h>
#include <Panelry/scroll_view.h>

namespace Panelry {

// The page nearest the content offset, and the number of pages of the content width.
int currentPage(const ScrollView &scrollView);
int pageCount(const ScrollView &scrollView);
// Swipes towards `page` with `touches` fingers (1 to 10); answers the page reached.
int swipeToPage(Driver &driver, ScrollView &scrollView, int page, int touches = 2);

} // namespace Panelry
