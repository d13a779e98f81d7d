/*
 * Keeps an ordered list of views and derives from it the constraints that stack them. Changes to
 * the list mark the constraints and the layout as out of date, and the next update pass rebuilds
 * the whole set; a change of spacing rebuilds at once. Views removed from outside are dropped from
 * the list through willRemoveSubview, so list and subviews stay in step. Layout may solve a second
 * time for views whose height depends on their width.
 */
#include "summary/PLRVStackView.h"

#include <algorithm>
#include <cmath>

using Panelry::LayoutAttribute;
using Panelry::LayoutConstraint;
using Panelry::LayoutRelation;

PLRVStackView::PLRVStackView(Panelry::Rect frame) : Panelry::View(frame) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
}

void PLRVStackView::setViewSpacing(double spacing) {
    viewSpacing_ = spacing;
    rebuildConstraints();
}

// Callers pass a non-null view; an index past the end appends.
void PLRVStackView::addManagedView(const Panelry::ViewRef &view, size_t index) {
    // A view already stacked moves to its new place instead of standing in the list twice.
    if (auto found = std::find(managedViews_.begin(), managedViews_.end(), view);
        found != managedViews_.end()) {
        // Erasing an earlier entry shifts the later ones down, so the target index follows. In A,
        // B, C, moving A to index 2 becomes index 1 after the erase and gives B, A, C.
        if (static_cast<size_t>(found - managedViews_.begin()) < index)
            --index;
        managedViews_.erase(found);
    }
    Panelry::View::addSubview(view);
    // Makes the view hold its content height (axis 1 is the vertical one) instead of being
    // squeezed by the stack.
    view->setContentCompressionResistancePriority(Panelry::kLayoutPriorityRequired, 1);
    managedViews_.insert(
        managedViews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, managedViews_.size())), view);
    setNeedsUpdateConstraints();
    setNeedsLayout();
}

void PLRVStackView::appendView(const Panelry::ViewRef &view) {
    if (view)
        addManagedView(view, managedViews_.size());
}

void PLRVStackView::prependView(const Panelry::ViewRef &view) {
    if (view)
        addManagedView(view, 0);
}

void PLRVStackView::insertViewAtIndex(const Panelry::ViewRef &view, size_t index) {
    if (view)
        addManagedView(view, index);
}

// Goes through the managed list, which is why addManagedView calls the base class version; calling
// this one there would recurse.
void PLRVStackView::addSubview(const Panelry::ViewRef &view) { appendView(view); }

// Replaces the whole content. Null entries are skipped, and a view listed twice ends up at its
// later place.
void PLRVStackView::setViews(const std::vector<Panelry::ViewRef> &views) {
    removeAllViews();
    for (const auto &view : views)
        if (view)
            addManagedView(view, managedViews_.size());
}

void PLRVStackView::removeAllViews() {
    // Iterates over a copy, because willRemoveSubview erases from managedViews_ while views are
    // being removed.
    auto managed = managedViews_;
    for (auto &view : managed)
        view->removeFromSuperview();
    // Catches subviews that were never in the managed list.
    auto others = subviews();
    for (auto &view : others)
        view->removeFromSuperview();
    removeAllConstraints();
    managedViews_.clear();
    setNeedsLayout();
}

// Ignores views that are not direct children or not managed, so removing those does not trigger a
// rebuild.
void PLRVStackView::willRemoveSubview(Panelry::View &subview) {
    if (subview.superview() != this)
        return;
    auto found = std::find_if(managedViews_.begin(), managedViews_.end(),
                              [&](const Panelry::ViewRef &v) { return v.get() == &subview; });
    if (found == managedViews_.end())
        return;
    managedViews_.erase(found);
    setNeedsUpdateConstraints();
    setNeedsLayout();
}

void PLRVStackView::updateConstraints() { rebuildConstraints(); }

void PLRVStackView::layoutSubviews() {
    Panelry::View::layoutSubviews();
    // A view whose height depends on its width (wrapping text) learns its width from this very
    // pass; solve once more when that changed the height it asks for.
    bool changed = std::any_of(managedViews_.begin(), managedViews_.end(), [](const Panelry::ViewRef &v) {
        double wanted = v->intrinsicContentSize().height;
        return wanted >= 0 && std::abs(wanted - v->frame().height()) > 0.5;
    });
    if (changed)
        Panelry::solveConstraints(*this);
}

// The old set goes first, so constraints between views that are no longer neighbours do not
// linger.
void PLRVStackView::rebuildConstraints() {
    removeAllConstraints();
    addConstraints(constraintsForAllManagedViews());
    setNeedsLayout();
}

// Starts from the superview when there is one, since the constraints that give the stack its width
// may be held there.
void PLRVStackView::layout() {
    if (superview())
        superview()->layoutIfNeeded();
    else
        layoutIfNeeded();
}

// Drops views that have moved to another parent before pairing neighbours. The first view is
// pinned to the top without a gap, each later one to the view above, the last to the bottom:
// heights 100 and 50 with a spacing of 10 put the tops at 0 and 110 and the end at 160.
std::vector<Panelry::ConstraintRef> PLRVStackView::constraintsForAllManagedViews() {
    std::erase_if(managedViews_, [this](const Panelry::ViewRef &v) { return v->superview() != this; });
    std::vector<Panelry::ConstraintRef> out;
    for (size_t i = 0; i < managedViews_.size(); ++i) {
        const auto &view = managedViews_[i];
        out.push_back(i == 0 ? constraintPinningViewToTop(view)
                             : constraintPinningViewBelowView(view, managedViews_[i - 1]));
        for (auto &c : leadingAndTrailingConstraintsForView(view))
            out.push_back(c);
    }
    if (!managedViews_.empty())
        out.push_back(constraintPinningViewToBottom(managedViews_.back()));
    return out;
}

std::vector<Panelry::ConstraintRef>
PLRVStackView::leadingAndTrailingConstraintsForView(const Panelry::ViewRef &view) {
    return Panelry::constraintsWithVisualFormat("|[v]|", {}, {{"v", view}});
}

Panelry::ConstraintRef PLRVStackView::constraintPinningViewBelowView(const Panelry::ViewRef &view,
                                                                     const Panelry::ViewRef &above) {
    return LayoutConstraint::make(view, LayoutAttribute::Top, LayoutRelation::Equal, above,
                                  LayoutAttribute::Bottom, 1, viewSpacing_);
}

Panelry::ConstraintRef PLRVStackView::constraintPinningViewToTop(const Panelry::ViewRef &view) {
    return LayoutConstraint::make(view, LayoutAttribute::Top, LayoutRelation::Equal, shared_from_this(),
                                  LayoutAttribute::Top);
}

// Low priority, so a stack forced to another height leaves its last view at its own height.
Panelry::ConstraintRef PLRVStackView::constraintPinningViewToBottom(const Panelry::ViewRef &view) {
    auto c = LayoutConstraint::make(view, LayoutAttribute::Bottom, LayoutRelation::Equal, shared_from_this(),
                                    LayoutAttribute::Bottom);
    c->setPriority(Panelry::kLayoutPriorityDefaultLow);
    return c;
}
