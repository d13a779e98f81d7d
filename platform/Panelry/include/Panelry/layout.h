// Constraint layout: constraints as data, the visual-format parser and a small solver.
//
// Invariants:
// - The solver handles the constraints a view holds together with those its direct subviews hold
//   about themselves and those its ancestors hold about it and its direct subviews, in the
//   holder's coordinates. Equalities are applied by descending priority;
//   an unknown no equality fixes keeps the intrinsic size, else the current frame.
// - Inequalities are checked, not solved. A required equality that contradicts the others is
//   logged as a conflict and no frame is changed by that pass.
// - The format parser accepts H:/V:, |, -N-, -(N)-, -(metric)-, [v], [v(N)], [v(==w)], (>=N),
//   (<=N) and nothing else: other syntax raises the invalid-argument exception.
#pragma once

#include <Panelry/view.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Panelry {

enum class LayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    LastBaseline = 11,
    FirstBaseline = 12,
};
enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

inline constexpr float kLayoutPriorityRequired = 1000;
inline constexpr float kLayoutPriorityDefaultHigh = 750;
inline constexpr float kLayoutPriorityDefaultLow = 250;

// first.attribute  relation  multiplier x second.attribute + constant
class LayoutConstraint {
public:
    static ConstraintRef make(const ViewRef &first, LayoutAttribute firstAttribute, LayoutRelation relation,
                              const ViewRef &second, LayoutAttribute secondAttribute, double multiplier = 1,
                              double constant = 0);

    View *firstItem() const { return first_.lock().get(); }
    View *secondItem() const { return second_.lock().get(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    void setConstant(double c);
    float priority() const { return priority_; }
    void setPriority(float p) { priority_ = p; }
    bool isActive() const { return active_; }
    void setActive(bool on) { active_ = on; }
    const std::string &identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }
    std::string description() const;

private:
    std::weak_ptr<View> first_;
    std::weak_ptr<View> second_;
    LayoutAttribute firstAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutAttribute secondAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    double multiplier_ = 1;
    double constant_ = 0;
    float priority_ = kLayoutPriorityRequired;
    bool active_ = true;
    std::string identifier_;
};

// The views named in a format; the superview ("|") is the named views' common superview.
std::vector<ConstraintRef> constraintsWithVisualFormat(const std::string &format,
                                                       const std::map<std::string, double> &metrics,
                                                       const std::map<std::string, ViewRef> &views);

// Standard spacing of "-" without a number.
inline constexpr double kStandardSpacing = 8;

// Solves the constraints of `holder` (see above) and sets the frames of its subviews (and its own
// size where a constraint decides it). Answers false after a conflict (logged, frames kept).
bool solveConstraints(View &holder);

} // namespace Panelry
