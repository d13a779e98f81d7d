// The small constraint solver: propagation of equalities by descending priority.
#include <Panelry/layout.h>

#include <Panelry/event_log.h>

#include <foundation/log.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>

namespace Panelry {
namespace {

// An axis stores only min and size. Max is min + size and Center is min + size / 2, so these two
// can be read only once both are known.
enum class Kind { Min, Max, Size, Center };

struct AttributeRef {
    int axis; // 0 horizontal, 1 vertical
    Kind kind;
};

// Leading and trailing always mean left and right, and the baselines stand for the top and bottom
// edges.
AttributeRef classify(LayoutAttribute a) {
    switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
        return {0, Kind::Min};
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
        return {0, Kind::Max};
    case LayoutAttribute::Width:
        return {0, Kind::Size};
    case LayoutAttribute::CenterX:
        return {0, Kind::Center};
    case LayoutAttribute::Top:
    case LayoutAttribute::FirstBaseline:
        return {1, Kind::Min};
    case LayoutAttribute::Bottom:
    case LayoutAttribute::LastBaseline:
        return {1, Kind::Max};
    case LayoutAttribute::Height:
        return {1, Kind::Size};
    case LayoutAttribute::CenterY:
        return {1, Kind::Center};
    case LayoutAttribute::NotAnAttribute:
        break;
    }
    return {0, Kind::Size};
}

// An empty value is still unknown. Once set it is not overwritten while solving, so the order in
// which constraints and defaults are applied decides the result.
struct Axis {
    std::optional<double> min;
    std::optional<double> size;
};

struct Item {
    View *view;
    Axis axes[2];
    // Tells sizes that came from a constraint from defaults; solveConstraints reads it to decide
    // whether the holder may be resized.
    bool sizeFromConstraints[2] = {false, false};
};

class System {
public:
    explicit System(View &holder) : holder_(holder) {
        Item &h = item(&holder);
        for (int axis = 0; axis < 2; ++axis) {
            // Subview frames are in the holder's own coordinates, so its near edges are at 0
            // wherever its frame lies.
            h.axes[axis].min = 0;
            // A frame-driven holder has a fixed size from the start. Otherwise the size stays
            // open, so constraints on the subviews can determine it.
            if (holder.translatesAutoresizingMaskIntoConstraints())
                h.axes[axis].size = axis == 0 ? holder.frame().width() : holder.frame().height();
        }
    }

    Item &item(View *v) {
        auto found = index_.find(v);
        if (found != index_.end())
            return items_[found->second];
        index_.emplace(v, items_.size());
        Item &made = items_.emplace_back(Item{v, {}, {false, false}});
        // A frame-driven subview keeps its frame: the constraints only read it.
        if (v != &holder_ && v->translatesAutoresizingMaskIntoConstraints()) {
            Rect f = v->frame();
            made.axes[0] = {f.minX(), f.width()};
            made.axes[1] = {f.minY(), f.height()};
        }
        return made;
    }
    // Only the holder and its direct subviews share one coordinate space; other views' frames
    // could not be compared with these.
    bool known(View *v) const { return v == &holder_ || (v && v->superview() == &holder_); }

    std::optional<double> value(View *v, LayoutAttribute a) {
        AttributeRef r = classify(a);
        const Axis &x = item(v).axes[r.axis];
        switch (r.kind) {
        case Kind::Min:
            return x.min;
        case Kind::Size:
            return x.size;
        case Kind::Max:
            if (x.min && x.size)
                return *x.min + *x.size;
            return std::nullopt;
        case Kind::Center:
            if (x.min && x.size)
                return *x.min + *x.size / 2;
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Fills the one missing value that makes the attribute equal target, and returns false if it
    // is already fixed or two values are missing. With min 10, a Max of 280 gives size 270; with
    // size 40, a Center of 150 gives min 130.
    bool solveFor(View *v, LayoutAttribute a, double target) {
        AttributeRef r = classify(a);
        Item &it = item(v);
        Axis &x = it.axes[r.axis];
        switch (r.kind) {
        case Kind::Min:
            if (x.min)
                return false;
            x.min = target;
            return true;
        case Kind::Size:
            if (x.size)
                return false;
            x.size = target;
            it.sizeFromConstraints[r.axis] = true;
            return true;
        case Kind::Max:
        case Kind::Center: {
            double factor = r.kind == Kind::Max ? 1 : 0.5;
            if (x.min && !x.size) {
                x.size = (target - *x.min) / factor;
                it.sizeFromConstraints[r.axis] = true;
                return true;
            }
            if (x.size && !x.min) {
                x.min = target - *x.size * factor;
                return true;
            }
            return false;
        }
        }
        return false;
    }

    enum class Step { Waiting, Applied, Satisfied, Conflict };

    // Works in either direction. If the first side is known to be 300 in first = 2 * second + 20,
    // the second is solved as 140. Waiting means too little is known yet and the constraint should
    // be tried again later.
    Step tryConstraint(const LayoutConstraint &c) {
        View *first = c.firstItem();
        View *second = c.secondItem();
        std::optional<double> rhs = second ? value(second, c.secondAttribute()) : std::optional<double>(0.0);
        std::optional<double> lhs = value(first, c.firstAttribute());
        // Differences up to half a point count as satisfied, which absorbs rounding.
        if (rhs && lhs)
            return std::fabs(*lhs - (c.multiplier() * *rhs + c.constant())) > 0.5 ? Step::Conflict
                                                                                  : Step::Satisfied;
        if (rhs)
            return solveFor(first, c.firstAttribute(), c.multiplier() * *rhs + c.constant()) ? Step::Applied
                                                                                             : Step::Waiting;
        // A zero multiplier cannot be inverted, so such a constraint says nothing about its second
        // item.
        if (lhs && second && c.multiplier() != 0)
            return solveFor(second, c.secondAttribute(), (*lhs - c.constant()) / c.multiplier())
                       ? Step::Applied
                       : Step::Waiting;
        return Step::Waiting;
    }

    // One default when nothing can be solved: intrinsic sizes, then the holder's frame size, then
    // the subviews' frame sizes and origins.
    bool fillDefault(int stage) {
        // Fills at most one value per call, so the caller can let constraints use it before
        // another default is guessed.
        for (Item &it : items_) {
            View *view = it.view;
            for (int axis = 0; axis < 2; ++axis) {
                Axis &x = it.axes[axis];
                double frameSize = axis == 0 ? view->frame().width() : view->frame().height();
                double frameMin = axis == 0 ? view->frame().minX() : view->frame().minY();
                // The holder takes part only in stage 1, as its min is set from the beginning.
                if (view == &holder_) {
                    if (stage == 1 && !x.size) {
                        x.size = frameSize;
                        return true;
                    }
                    continue;
                }
                if (stage == 0 && !x.size) {
                    Size intrinsic = view->intrinsicContentSize();
                    double s = axis == 0 ? intrinsic.width : intrinsic.height;
                    // A negative intrinsic length means the view has none on this axis, and its
                    // frame size is used in stage 2 instead.
                    if (s >= 0) {
                        x.size = s;
                        return true;
                    }
                }
                if (stage == 2 && !x.size) {
                    x.size = frameSize;
                    return true;
                }
                if (stage == 3 && !x.min) {
                    x.min = frameMin;
                    return true;
                }
            }
        }
        return false;
    }

    // In the order the items were met, so defaults (and so the solution) never depend on addresses.
    std::deque<Item> &items() { return items_; }

private:
    View &holder_;
    std::deque<Item> items_; // stable references as items are added
    std::map<View *, size_t> index_;
};

void reportConflict(const LayoutConstraint &c) {
    events::record("layout conflict", c.description());
    platform::log::toSystemLog(platform::log::Level::Warning, "Panelry",
                               "Unable to simultaneously satisfy constraints; breaking " + c.description());
}

} // namespace

// Solves the holder and its direct subviews, then writes their frames. Returns false only when
// required equalities contradict each other, and in that case no frame has been touched; with
// nothing to solve it returns true.
bool solveConstraints(View &holder) {
    std::vector<ConstraintRef> all;
    auto gather = [&](const View &owner) {
        for (auto &c : owner.constraints())
            if (c->isActive() && c->firstItem())
                all.push_back(c);
    };
    gather(holder);
    for (auto &sub : holder.subviews())
        gather(*sub);
    // An ancestor may hold constraints about this holder's subviews (a page laying out the buttons
    // inside one of its containers); those that stay within this holder's reach are solved here.
    for (const View *ancestor = holder.superview(); ancestor; ancestor = ancestor->superview())
        gather(*ancestor);

    System system(holder);
    std::vector<ConstraintRef> equalities;
    std::vector<ConstraintRef> inequalities;
    for (auto &c : all) {
        if (!system.known(c->firstItem()) || (c->secondItem() && !system.known(c->secondItem())))
            continue; // an item outside this holder's reach: its own holder solves it
        // Both items are registered before solving, so a view named only by inequalities still
        // receives defaults. The order of registration is also the order in which defaults are
        // filled.
        system.item(c->firstItem());
        if (c->secondItem())
            system.item(c->secondItem());
        (c->relation() == LayoutRelation::Equal ? equalities : inequalities).push_back(c);
    }
    if (equalities.empty() && inequalities.empty())
        return true;
    // Stable, so equalities of the same priority keep the order in which they were gathered.
    std::stable_sort(
        equalities.begin(), equalities.end(),
        [](const ConstraintRef &a, const ConstraintRef &b) { return a->priority() > b->priority(); });

    std::vector<ConstraintRef> pending = equalities;
    bool conflict = false;
    // Settles one constraint and returns, since the erase invalidates the iterator and the new
    // value may unblock a constraint of higher priority, which must go first. An optional
    // constraint in conflict is dropped without a report.
    auto runPass = [&](bool requiredOnly) {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (requiredOnly && (*it)->priority() < kLayoutPriorityRequired)
                continue;
            auto step = system.tryConstraint(**it);
            if (step == System::Step::Waiting)
                continue;
            if (step == System::Step::Conflict && (*it)->priority() >= kLayoutPriorityRequired) {
                reportConflict(**it);
                conflict = true;
            }
            pending.erase(it);
            return true;
        }
        return false;
    };
    // Each step runs only when those before it can do nothing more: required equalities, intrinsic
    // sizes, optional equalities, then frame defaults. An optional width thus does not replace an
    // intrinsic one. The loop ends because each turn settles a pending constraint, fills an empty
    // value or stops.
    while (!conflict) {
        if (runPass(true))
            continue;
        if (system.fillDefault(0))
            continue;
        if (runPass(false))
            continue;
        if (system.fillDefault(1) || system.fillDefault(2) || system.fillDefault(3))
            continue;
        break;
    }
    if (conflict)
        return false;

    for (auto &item : system.items()) {
        View *view = item.view;
        Rect f = view->frame();
        if (view == &holder) {
            // The holder keeps its origin, and its size changes only on axes that a constraint
            // solved. Skipping an equal size avoids a needless setFrame.
            Size s = f.size;
            if (item.sizeFromConstraints[0])
                s.width = *item.axes[0].size;
            if (item.sizeFromConstraints[1])
                s.height = *item.axes[1].size;
            if (s != f.size)
                view->setFrame(Rect{f.origin, s});
            continue;
        }
        view->setFrame(Rect::make(item.axes[0].min.value_or(f.minX()), item.axes[1].min.value_or(f.minY()),
                                  item.axes[0].size.value_or(f.width()),
                                  item.axes[1].size.value_or(f.height())));
    }
    // Inequalities do not move anything: they are checked against the finished values. A required
    // one that fails is reported, but the result is still true.
    for (auto &c : inequalities) {
        std::optional<double> lhs = system.value(c->firstItem(), c->firstAttribute());
        std::optional<double> rhs =
            c->secondItem() ? system.value(c->secondItem(), c->secondAttribute()) : 0.0;
        if (!lhs || !rhs)
            continue;
        double target = c->multiplier() * *rhs + c->constant();
        // The same half-point tolerance as for equalities: a height of 43.6 passes ">= 44".
        bool ok =
            c->relation() == LayoutRelation::GreaterThanOrEqual ? *lhs >= target - 0.5 : *lhs <= target + 0.5;
        if (!ok && c->priority() >= kLayoutPriorityRequired)
            reportConflict(*c);
    }
    return true;
}

} // namespace Panelry
