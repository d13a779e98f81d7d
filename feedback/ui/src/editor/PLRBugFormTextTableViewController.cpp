/*
 * Edits the text answer of one question in a table that keeps reusing a single text view cell.
 * Each reported change is measured in UTF-16 units; text within the limit of the answer type goes
 * straight into the answer, while longer text only updates the footer and disables the Done
 * button. commitEdit finishes the edit by cutting, trimming and telling the delegate. It runs both
 * on Done and when the view disappears, so it has to tolerate being repeated. The Done button is
 * in the bar only while the keyboard is up.
 */
#include "editor/PLRBugFormTextTableViewController.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>

#include <foundation/format.h>
#include <foundation/text.h>

namespace {

constexpr uint64_t kTextField = 0;
constexpr uint64_t kTextArea = 1;
constexpr double kFooterHeight = 40;

// Gives nullopt for a missing answer, a missing value and a value that isn't text, so callers
// leave all three untouched.
std::optional<std::string> answerText(const std::shared_ptr<PLRAnswer> &answer) {
    if (!answer)
        return std::nullopt;
    auto value = answer->answerValue();
    if (!value || !value->isText())
        return std::nullopt;
    return *value->asText();
}

// The text cut to at most `limit` UTF-16 units, never between the two halves of a surrogate pair.
std::string cutToLimit(const std::string &text, uint64_t limit) {
    if (platform::utf16Length(text) <= limit)
        return text;
    size_t end = limit;
    if (end > 0) {
        // Looks at the last unit that would be kept. With a limit of 3, two letters and an emoji
        // make 4 units; unit 2 is the emoji's high half, so end drops to 2 and only the letters
        // remain.
        auto unit = platform::utf16CharacterAt(text, end - 1);
        if (unit && *unit >= 0xD800 && *unit <= 0xDBFF)
            --end;
    }
    return platform::utf16SubstringTo(text, end).value_or(std::string());
}

} // namespace

PLRBugFormTextTableViewController::~PLRBugFormTextTableViewController() {
    keyboardShownObserver_.remove();
    keyboardHiddenObserver_.remove();
}

// Types other than these two have no limit, and the callers then store no text for them.
std::optional<uint64_t> PLRBugFormTextTableViewController::limitForAnswerType(uint64_t answerType) {
    if (answerType == kTextField)
        return kTextFieldLimit;
    if (answerType == kTextArea)
        return kTextAreaLimit;
    return std::nullopt;
}

void PLRBugFormTextTableViewController::viewDidLoad() {
    PLRBugFormChildViewController::viewDidLoad();
    // The inherited button is kept in doneButton_ and taken off the bar; keyboardWasShown puts the
    // same one back.
    doneButton_ = navigationItem().rightBarButtonItem();
    navigationItem().setRightBarButtonItem(nullptr);

    footerLabel_ = std::make_shared<PLRBugFormTextLabel>();
    footerLabel_->setTextColor(Panelry::Color::white(1.0 / 3.0));
    footerLabel_->setNumberOfLines(0);

    textViewCell_ = PLRTextViewTableCell::make(Panelry::TableViewCellStyle::Value1);
    // shared_from_this needs a controller already owned by a shared_ptr, so this can't move into
    // the constructor.
    textViewCell_->setDelegate(
        std::dynamic_pointer_cast<PLRExpandingTextViewTableCellDelegate>(shared_from_this()));
    applyMinimumHeight();

    registerForKeyboardNotifications();
}

// May be called before the view has loaded: applyMinimumHeight returns while there is no cell, and
// viewDidLoad calls it again once the cell exists.
void PLRBugFormTextTableViewController::setQuestion(std::shared_ptr<PLRQuestion> question) {
    question_ = std::move(question);
    applyMinimumHeight();
}

void PLRBugFormTextTableViewController::applyMinimumHeight() {
    if (!textViewCell_)
        return;
    bool area = question_ && question_->answerType() == kTextArea;
    textViewCell_->setMinimumHeight(area ? 200 : 100);
}

void PLRBugFormTextTableViewController::viewWillAppear(bool animated) {
    PLRBugFormChildViewController::viewWillAppear(animated);
    tableView()->reloadData();
}

void PLRBugFormTextTableViewController::viewDidAppear(bool animated) {
    PLRBugFormChildViewController::viewDidAppear(animated);
    if (textViewCell_)
        textViewCell_->expandingTextView()->becomeFirstResponder();
}

void PLRBugFormTextTableViewController::viewWillDisappear(bool animated) {
    PLRBugFormChildViewController::viewWillDisappear(animated);
    // Covers leaving the screen without pressing Done, when the text may still be untrimmed or
    // over the limit.
    commitEdit();
}

void PLRBugFormTextTableViewController::registerForKeyboardNotifications() {
    auto &center = platform::NotificationCenter::defaultCenter();
    // The observers hold the controller weakly, so registering doesn't keep it alive, and a
    // notification that arrives too late finds no controller.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<PLRBugFormTextTableViewController>(weak.lock()); };
    keyboardShownObserver_ = center.addObserver(Panelry::kKeyboardDidShowNotification, nullptr,
                                                [self](const platform::Notification &n) {
                                                    if (auto controller = self())
                                                        controller->keyboardWasShown(n);
                                                });
    keyboardHiddenObserver_ = center.addObserver(Panelry::kKeyboardWillHideNotification, nullptr,
                                                 [self](const platform::Notification &n) {
                                                     if (auto controller = self())
                                                         controller->keyboardWillBeHidden(n);
                                                 });
}

void PLRBugFormTextTableViewController::keyboardWasShown(const platform::Notification &) {
    navigationItem().setRightBarButtonItem(doneButton_);
}

void PLRBugFormTextTableViewController::keyboardWillBeHidden(const platform::Notification &) {
    navigationItem().setRightBarButtonItem(nullptr);
}

Panelry::CellRef PLRBugFormTextTableViewController::cellForRow(Panelry::TableView &, Panelry::IndexPath) {
    // The table asks again on every update block: the text being edited stays as typed.
    const auto &textView = textViewCell_->expandingTextView();
    if (auto text = answerText(answer_); text && !textView->isEditing() && textView->text() != *text)
        textViewCell_->setText(*text);
    if (question_)
        if (auto placeholder = question_->placeholder()) {
            platform::TextAttributes system17;
            system17.pointSize = 17;
            // The attribute range counts UTF-16 units, so it covers the whole placeholder even
            // when it holds characters outside the basic plane.
            textViewCell_->setPlaceholderAttributedText(platform::AttributedText(
                *placeholder, {{{0, platform::utf16Length(*placeholder)}, system17}}));
        }
    textViewCell_->setAccessoryType(Panelry::CellAccessory::None);
    textViewCell_->setSelectionStyle(0);
    return textViewCell_;
}

std::optional<std::string> PLRBugFormTextTableViewController::titleForHeader(Panelry::TableView &, int) {
    return question_ ? question_->text() : std::nullopt;
}

Panelry::ViewRef PLRBugFormTextTableViewController::viewForFooter(Panelry::TableView &, int) {
    return footerLabel_;
}

std::optional<double> PLRBugFormTextTableViewController::heightForFooter(Panelry::TableView &, int) {
    return kFooterHeight;
}

std::optional<double> PLRBugFormTextTableViewController::heightForRow(Panelry::TableView &,
                                                                      Panelry::IndexPath) {
    return textViewCell_->desiredHeight();
}

// While the text is too long the answer keeps the last version that fitted. For a limit of 100,
// unit 101 disables Done, and deleting it stores the text and enables Done again.
void PLRBugFormTextTableViewController::expandingTextViewDidChange(const std::string &text) {
    uint64_t length = platform::utf16Length(text);
    updateFooterWithTextForCharCount(length);
    auto limit = question_ ? limitForAnswerType(question_->answerType()) : std::nullopt;
    if (!limit)
        return;
    bool within = length <= *limit;
    if (within && answer_)
        answer_->setAnswerValue(platform::Value(text));
    if (auto item = navigationItem().rightBarButtonItem())
        item->setEnabled(within);
    // The button is off the bar while the keyboard is hidden, so it is updated directly as well
    // and comes back in the right state.
    if (doneButton_)
        doneButton_->setEnabled(within);
}

// Needed only for text over the limit, since expandingTextViewDidChange has already stored
// anything shorter. The start of the long text replaces the last version that fitted.
void PLRBugFormTextTableViewController::storeTextWithinLimit() {
    if (!answer_ || !question_ || !textViewCell_)
        return;
    auto limit = limitForAnswerType(question_->answerType());
    const std::string &typed = textViewCell_->expandingTextView()->text();
    if (!limit || platform::utf16Length(typed) <= *limit)
        return;
    answer_->setAnswerValue(platform::Value(cutToLimit(typed, *limit)));
}

// The order matters: the text is cut, then trimmed, and the delegate is told last so that it reads
// the final answer.
void PLRBugFormTextTableViewController::commitEdit() {
    storeTextWithinLimit();
    sanitize();
    if (auto d = delegate())
        d->answerDidChangeForQuestion(question_);
}

// Trimming an already trimmed text changes nothing, so a second commit gives the same answer.
void PLRBugFormTextTableViewController::sanitize() {
    if (auto text = answerText(answer_))
        answer_->setAnswerValue(platform::Value(platform::trimWhitespaceAndNewlines(*text)));
}

void PLRBugFormTextTableViewController::didPressDone(Panelry::BarButtonItem *) {
    commitEdit();
    if (textViewCell_)
        textViewCell_->expandingTextView()->resignFirstResponder();
    popFirstSplitChildStack(true);
}

void PLRBugFormTextTableViewController::updateFooterWithTextForCharCount(uint64_t count) {
    if (!footerLabel_)
        return;
    uint64_t limit = question_ && question_->answerType() == kTextField ? kTextFieldLimit : kTextAreaLimit;
    if (count > limit) {
        // Both values are made signed before subtracting, since an unsigned difference would wrap:
        // limit 100 and count 103 give -3. The footer shows this only above the limit and is
        // emptied otherwise.
        long long remaining = static_cast<long long>(limit) - static_cast<long long>(count);
        footerText_ = platform::format(PLRLocalizedString("FOOTER_TEXT_REMAINING"), remaining);
        footerLabel_->setFont(Panelry::Font::systemFont(12));
        footerLabel_->setText(footerText_);
    } else {
        footerText_.clear();
        footerLabel_->setText({});
    }
}
