/*
 * Lists a question's choices and writes the user's pick into the answer. setQuestion filters the
 * choices into visibleChoices_, and row numbers index that list everywhere in this class. A tap
 * goes through didSelectRow to toggleCheckBox or pickSingleChoice by answer type; both change the
 * answer, refresh the ticks and then tell the delegate. The question and the answer are shared
 * objects, so the change is made in place on the answer that was handed in.
 */
#include "editor/PLRBugFormDetailTableViewController.h"

#include "editor/PLRChoiceCell.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/form_response.h>

#include <foundation/text.h>

#include <algorithm>

namespace {

// Answer types handled here: the first two hold a single value, the check box a list of values.
constexpr uint64_t kPopup = 2;
constexpr uint64_t kRadioButton = 3;
constexpr uint64_t kCheckBox = 4;

// An absent value matches nothing, not even another absent one. Two texts compare without case, so
// "Yes" matches "yes"; other pairs need full equality.
bool sameTextIgnoringCase(const std::optional<platform::Value> &a, const std::optional<platform::Value> &b) {
    if (!a || !b)
        return false;
    if (a->isText() && b->isText())
        return platform::equalsIgnoringCase(*a->asText(), *b->asText());
    return *a == *b;
}

} // namespace

// Refills the rows but does not reload the table; viewWillAppear does that when the screen is next
// shown.
void PLRBugFormDetailTableViewController::setQuestion(std::shared_ptr<PLRQuestion> question) {
    question_ = std::move(question);
    updateChoices();
}

void PLRBugFormDetailTableViewController::updateChoices() {
    visibleChoices_.clear();
    if (!question_)
        return;
    // A question without choices yields an empty list here, and so a table without rows.
    for (const auto &choice : question_->choices().value_or(std::vector<PLRQuestionChoice>{}))
        if (!choice.isPrompt())
            visibleChoices_.push_back(choice);
}

void PLRBugFormDetailTableViewController::viewDidLoad() { PLRBugFormChildViewController::viewDidLoad(); }

void PLRBugFormDetailTableViewController::viewWillAppear(bool animated) {
    PLRBugFormChildViewController::viewWillAppear(animated);
    tableView()->reloadData();
}

void PLRBugFormDetailTableViewController::viewDidAppear(bool animated) {
    PLRBugFormChildViewController::viewDidAppear(animated);
    if (!answer_)
        return;
    if (auto path = getPathToScrollTo())
        tableView()->scrollToRow(*path, Panelry::ScrollPosition::Middle, false);
}

// The result counts visible rows, not the question's own choices: if the prompt comes first, the
// question's second choice is row 0.
std::optional<Panelry::IndexPath> PLRBugFormDetailTableViewController::getPathToScrollTo() const {
    if (!answer_)
        return std::nullopt;
    auto value = answer_->answerValue();
    for (size_t row = 0; row < visibleChoices_.size(); ++row)
        if (sameTextIgnoringCase(visibleChoices_[row].value(), value))
            return Panelry::IndexPath{0, static_cast<int>(row)};
    return std::nullopt;
}

int PLRBugFormDetailTableViewController::numberOfRows(Panelry::TableView &, int) {
    return static_cast<int>(visibleChoices_.size());
}

Panelry::CellRef PLRBugFormDetailTableViewController::cellForRow(Panelry::TableView &tableView,
                                                                 Panelry::IndexPath path) {
    auto cell =
        std::dynamic_pointer_cast<PLRChoiceCell>(tableView.dequeueReusableCell(kChoiceCellIdentifier));
    if (!cell)
        cell = std::make_shared<PLRChoiceCell>(Panelry::TableViewCellStyle::Default, kChoiceCellIdentifier);
    cell->updateWithChoice(visibleChoices_.at(static_cast<size_t>(path.row)));
    // The answer type picks how the tick is decided: membership in the list, or a match with the
    // one value. Any other type clears the accessory, since a reused cell may still carry a tick.
    uint64_t type = question_ ? question_->answerType() : PLRAnswerTypeUnknown;
    if (type == kCheckBox)
        cell->evaluateSelectionWithValues(answer_ ? answer_->values() : std::nullopt);
    else if (type == kPopup || type == kRadioButton)
        cell->evaluateSelectionWithValue(answer_ ? answer_->answerValue() : std::nullopt);
    else
        cell->setAccessoryType(Panelry::CellAccessory::None);
    return cell;
}

std::optional<std::string> PLRBugFormDetailTableViewController::titleForHeader(Panelry::TableView &, int) {
    return question_ ? question_->text() : std::nullopt;
}

std::optional<std::string> PLRBugFormDetailTableViewController::titleForFooter(Panelry::TableView &, int) {
    if (question_ && question_->answerType() == kCheckBox)
        return PLRLocalizedString("CHECKBOX_FOOTER_TITLE");
    return std::nullopt;
}

void PLRBugFormDetailTableViewController::didSelectRow(Panelry::TableView &tableView,
                                                       Panelry::IndexPath path) {
    tableView.deselectRow(path, true);
    if (!question_ || path.row < 0 || static_cast<size_t>(path.row) >= visibleChoices_.size())
        return;
    // Taken as a copy, so the choice stays valid even if the visible choices are refilled while
    // the pick is being handled.
    const PLRQuestionChoice choice = visibleChoices_[static_cast<size_t>(path.row)];
    uint64_t type = question_->answerType();
    if (type == kCheckBox)
        toggleCheckBox(tableView, choice);
    else if (type == kPopup || type == kRadioButton)
        pickSingleChoice(tableView, path, choice);
}

// Works on a copy of the answer's list and writes the whole list back. With A and B held, a tap on
// B leaves A, and a tap on C then gives A and C. Unticking the last value stores an empty list.
void PLRBugFormDetailTableViewController::toggleCheckBox(Panelry::TableView &tableView,
                                                         const PLRQuestionChoice &choice) {
    if (answer_ && choice.value()) {
        const platform::Value &value = *choice.value();
        platform::Value::Array values = answer_->values().value_or(platform::Value::Array{});
        bool held = std::find(values.begin(), values.end(), value) != values.end();
        // Removes every equal entry, so a value held twice is fully unticked by one tap.
        if (held)
            std::erase(values, value);
        else
            values.push_back(value);
        answer_->setValues(platform::Value(std::move(values)));
    }
    // Ticks are redrawn from what the answer now holds rather than from the tap. Rows off screen
    // get theirs in cellForRow.
    auto current = answer_ ? answer_->values() : std::nullopt;
    for (const auto &cell : tableView.visibleCells())
        if (auto choiceCell = std::dynamic_pointer_cast<PLRChoiceCell>(cell))
            choiceCell->evaluateSelectionWithValues(current);
    if (auto d = delegate())
        d->answerDidChangeForQuestion(question_);
}

// The order matters: old ticks go, the answer is written, the new tick is drawn from it, the
// delegate hears of it and the picker closes last.
void PLRBugFormDetailTableViewController::pickSingleChoice(Panelry::TableView &tableView,
                                                           Panelry::IndexPath path,
                                                           const PLRQuestionChoice &choice) {
    for (const auto &cell : tableView.visibleCells())
        cell->setAccessoryType(Panelry::CellAccessory::None);
    if (answer_ && choice.value())
        answer_->setAnswerValue(*choice.value());
    // The row may have no cell at the moment; the cast then gives null and the tick is skipped.
    if (auto cell = std::dynamic_pointer_cast<PLRChoiceCell>(tableView.cellForRow(path)))
        cell->evaluateSelectionWithValue(answer_ ? answer_->answerValue() : std::nullopt);
    // Called after the answer was written, so the delegate can read the new value from it.
    if (auto d = delegate())
        d->answerDidChangeForQuestion(question_);
    popFirstSplitChildStack(true);
}
