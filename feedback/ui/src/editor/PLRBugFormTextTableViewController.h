// The text answer editor: a one-row table with the question as header, a growing text view, and a
// footer warning when the text is over the question's limit. Typing writes the answer at once (while
// within the limit); leaving the screen commits it and tells the editor.
#pragma once

#include "editor/PLRBugFormChildViewController.h"
#include "editor/PLRBugFormTextLabel.h"
#include "editor/PLRTextViewTableCell.h"

#include <foundation/notification_center.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PLRAnswer;
class PLRQuestion;

class PLRBugFormTextTableViewController : public PLRBugFormChildViewController,
                                          public PLRExpandingTextViewTableCellDelegate {
public:
    PLRBugFormTextTableViewController() : PLRBugFormChildViewController(1) {}
    ~PLRBugFormTextTableViewController() override;
    std::string className() const override { return "PLRBugFormTextTableViewController"; }

    // The most UTF-16 units a "Text Field" and a "Text Area" answer hold.
    static constexpr uint64_t kTextFieldLimit = 255;
    static constexpr uint64_t kTextAreaLimit = 4096;
    // The limit for the question's answer type; none for a type that is not text.
    static std::optional<uint64_t> limitForAnswerType(uint64_t answerType);

    const std::shared_ptr<PLRQuestion> &question() const { return question_; }
    void setQuestion(std::shared_ptr<PLRQuestion> question);
    const std::shared_ptr<PLRAnswer> &answer() const { return answer_; }
    void setAnswer(std::shared_ptr<PLRAnswer> answer) { answer_ = std::move(answer); }
    const std::shared_ptr<PLRTextViewTableCell> &textViewCell() const { return textViewCell_; }
    const Panelry::BarItemRef &doneButton() const { return doneButton_; }
    const std::shared_ptr<PLRBugFormTextLabel> &footerLabel() const { return footerLabel_; }
    const std::string &footerText() const { return footerText_; }

    void viewDidLoad() override;
    // The view may load before the editor hands over the question: the table is read again here.
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void registerForKeyboardNotifications();
    void keyboardWasShown(const platform::Notification &notification);
    void keyboardWillBeHidden(const platform::Notification &notification);

    int numberOfSections(Panelry::TableView &) override { return 1; }
    int numberOfRows(Panelry::TableView &, int) override { return 1; }
    Panelry::CellRef cellForRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;
    std::optional<std::string> titleForHeader(Panelry::TableView &, int section) override;
    Panelry::ViewRef viewForFooter(Panelry::TableView &, int section) override;
    std::optional<double> heightForFooter(Panelry::TableView &, int section) override;
    std::optional<double> heightForRow(Panelry::TableView &, Panelry::IndexPath path) override;

    void expandingTextViewDidChange(const std::string &text) override;
    void commitEdit();
    void sanitize();
    void didPressDone(Panelry::BarButtonItem *sender);
    void updateFooterWithTextForCharCount(uint64_t count);

private:
    // The typed text when it is over the limit, cut to the limit at a code-point boundary.
    void storeTextWithinLimit();
    void applyMinimumHeight();
    std::shared_ptr<PLRQuestion> question_;
    std::shared_ptr<PLRAnswer> answer_;
    std::shared_ptr<PLRTextViewTableCell> textViewCell_;
    Panelry::BarItemRef doneButton_;
    std::string footerText_;
    std::shared_ptr<PLRBugFormTextLabel> footerLabel_;
    platform::ObserverToken keyboardShownObserver_;
    platform::ObserverToken keyboardHiddenObserver_;
};
