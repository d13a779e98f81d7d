// One question group of a form response, read-only: its title, then each question with its answer,
// or, for a group that collects files, one row per attached file and per file still missing.
//
// Invariants: built once from the group and never changes the model. Rows are inset 25 on the left
// and 8 on the right; the first row is 10 below the top (or the divider), questions 10 below the
// row above, answers 5 below their question, file rows 10 for the first and 5 for the others; the
// last row is held 15 above the bottom at priority 250. The view's own height is what those rows
// need at its width, so a stack around it can size it.
#pragma once

#include <PlumoraData/response_summary.h>

#include <Panelry/controls.h>
#include <Panelry/layout.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLRFileRequirement;

class PLRQuestionGroupView : public Panelry::View {
public:
    PLRQuestionGroupView();
    static std::shared_ptr<PLRQuestionGroupView> make(const SimpleQuestionGroup &group, bool showsDivider);
    std::string className() const override { return "PLRQuestionGroupView"; }

    void initializeWithGroup(const SimpleQuestionGroup &group, bool showsDivider);
    void addQuestionAnswerLabelsWithPreviousView(Panelry::ViewRef &previousView,
                                                 const std::shared_ptr<PLRQuestion> &question,
                                                 const std::shared_ptr<PLRAnswer> &answer,
                                                 const SimpleQuestionGroup &group);
    void addFileAnswerViewsForQuestionGroup(const SimpleQuestionGroup &group, Panelry::ViewRef &previousView);
    static std::optional<std::string> satisfierForRequirement(const PLRFileRequirement &requirement,
                                                              const std::vector<std::string> &fileNames);
    void appendView(const Panelry::ViewRef &view, Panelry::ViewRef &previousView, double spacing);

    void addHeightConstraintToView(const Panelry::ViewRef &view, double height);
    std::vector<Panelry::ConstraintRef> leadingTrailingContraintsForView(const Panelry::ViewRef &view);
    Panelry::ConstraintRef constraintPinningViewBelowView(const Panelry::ViewRef &view,
                                                          const Panelry::ViewRef &above, double constant);
    Panelry::ConstraintRef constraintPinningViewToTop(const Panelry::ViewRef &view, double constant);
    Panelry::ConstraintRef constraintPinningViewToBottom(const Panelry::ViewRef &view, double constant);

    // What a test reads: the divider (or none) and the rows below it, top to bottom.
    const Panelry::ViewRef &divider() const { return divider_; }
    std::vector<Panelry::ViewRef> rows() const;

    Panelry::Size intrinsicContentSize() const override;

protected:
    // Labels wrap within the row insets.
    void didChangeFrame() override;

private:
    struct Row {
        Panelry::ViewRef view;
        double spacing;
    };
    Panelry::ViewRef divider_;
    std::vector<Row> rows_;
};
