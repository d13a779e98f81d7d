// The choice picker for a "Popup", "Radio Button" or "Check Box" question: one row per choice
// other than the prompt. A single-choice pick writes the answer and closes the picker; a check box
// toggles its value in the answer's list and stays.
#pragma once

#include "editor/PLRBugFormChildViewController.h"

#include <PlumoraData/bug_form.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLRAnswer;
class PLRQuestion;

class PLRBugFormDetailTableViewController : public PLRBugFormChildViewController {
public:
    PLRBugFormDetailTableViewController() : PLRBugFormChildViewController(1) {}
    std::string className() const override { return "PLRBugFormDetailTableViewController"; }

    static constexpr const char *kChoiceCellIdentifier = "Choice";

    const std::shared_ptr<PLRQuestion> &question() const { return question_; }
    // Stores the question and fills visibleChoices.
    void setQuestion(std::shared_ptr<PLRQuestion> question);
    const std::shared_ptr<PLRAnswer> &answer() const { return answer_; }
    void setAnswer(std::shared_ptr<PLRAnswer> answer) { answer_ = std::move(answer); }
    const std::vector<PLRQuestionChoice> &visibleChoices() const { return visibleChoices_; }
    void updateChoices();

    void viewDidLoad() override;
    // The view may load before the editor hands over the question: the table is read again here.
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    // The row of the first choice whose value equals the answer's ignoring case.
    std::optional<Panelry::IndexPath> getPathToScrollTo() const;

    int numberOfSections(Panelry::TableView &) override { return 1; }
    int numberOfRows(Panelry::TableView &, int section) override;
    Panelry::CellRef cellForRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;
    std::optional<std::string> titleForHeader(Panelry::TableView &, int section) override;
    std::optional<std::string> titleForFooter(Panelry::TableView &, int section) override;
    void didSelectRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;

private:
    void toggleCheckBox(Panelry::TableView &tableView, const PLRQuestionChoice &choice);
    void pickSingleChoice(Panelry::TableView &tableView, Panelry::IndexPath path,
                          const PLRQuestionChoice &choice);
    std::shared_ptr<PLRQuestion> question_;
    std::shared_ptr<PLRAnswer> answer_;
    std::vector<PLRQuestionChoice> visibleChoices_;
};
