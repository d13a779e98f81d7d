// A container that stacks its managed subviews top to bottom, full width, a fixed gap apart, by
// constraints it rebuilds itself. Its height follows from its content.
//
// Invariants: every managed view is a subview of the stack, in the list once; the stack holds only
// the constraints of the current list (rebuilt on the update pass and on a spacing change); an
// empty stack holds none. Main thread only.
#pragma once

#include <Panelry/layout.h>
#include <Panelry/view.h>

#include <vector>

class PLRVStackView : public Panelry::View {
public:
    explicit PLRVStackView(Panelry::Rect frame = {});
    std::string className() const override { return "PLRVStackView"; }

    const std::vector<Panelry::ViewRef> &managedViews() const { return managedViews_; }
    double viewSpacing() const { return viewSpacing_; }
    void setViewSpacing(double spacing);

    void appendView(const Panelry::ViewRef &view);
    void prependView(const Panelry::ViewRef &view);
    void insertViewAtIndex(const Panelry::ViewRef &view, size_t index);
    void setViews(const std::vector<Panelry::ViewRef> &views);
    void removeAllViews();
    // Lays the stack out at once.
    void layout();

    // Appends: a view added to the stack is stacked.
    void addSubview(const Panelry::ViewRef &view) override;
    void willRemoveSubview(Panelry::View &subview) override;
    void updateConstraints() override;
    void layoutSubviews() override;

    std::vector<Panelry::ConstraintRef> constraintsForAllManagedViews();
    std::vector<Panelry::ConstraintRef> leadingAndTrailingConstraintsForView(const Panelry::ViewRef &view);
    Panelry::ConstraintRef constraintPinningViewBelowView(const Panelry::ViewRef &view,
                                                          const Panelry::ViewRef &above);
    Panelry::ConstraintRef constraintPinningViewToTop(const Panelry::ViewRef &view);
    Panelry::ConstraintRef constraintPinningViewToBottom(const Panelry::ViewRef &view);

private:
    void addManagedView(const Panelry::ViewRef &view, size_t index);
    void rebuildConstraints();

    std::vector<Panelry::ViewRef> managedViews_;
    double viewSpacing_ = 0;
};
