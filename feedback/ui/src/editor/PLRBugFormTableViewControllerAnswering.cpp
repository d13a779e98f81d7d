// The editor's answering: question rows with their answers, the child screens that edit them, the
// error marks, the submit item, whether the response is worth keeping, and the auto-fill aid.
#include "editor/PLRBugFormTableViewController.h"

#include "editor/PLRBugFormDetailTableViewController.h"
#include "editor/PLRBugFormTextTableViewController.h"
#include "editor/PLRIsBlankString.h"
#include "editor/PLRQuestionTableCell.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>

#include <Panelry/containers.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/process.h>

namespace {

const Panelry::Color kDarkText = Panelry::Color::black();
const Panelry::Color kGray = Panelry::Color::white(0.5);

bool isTextType(PLRAnswerType type) { return type == 0 || type == 1; }
bool isChoiceType(PLRAnswerType type) { return type >= 2 && type <= 4; }

std::string promptTitleOr(const PLRQuestion &question, const std::string &fallback) {
    if (auto choices = question.choices())
        for (const auto &choice : *choices)
            if (choice.isPrompt())
                return choice.title();
    return fallback;
}

void show(Panelry::Label &label, const std::string &text, Panelry::Color color) {
    label.setText(text);
    label.setTextColor(color);
}

} // namespace

Panelry::CellRef
PLRBugFormTableViewController::createQuestionCellWith(const std::shared_ptr<PLRQuestion> &question,
                                                      Panelry::IndexPath path) {
    if (!question || question->answerType() == 5)
        return nullptr;
    auto cell = std::dynamic_pointer_cast<PLRQuestionTableCell>(
        tableView()->dequeueReusableCell(kQuestionCellIdentifier, path));
    if (!cell)
        return nullptr;
    auto questionLabel = cell->questionLabel();
    auto answerLabel = cell->answerLabel();
    if (questionLabel) {
        questionLabel->setText(question->text().value_or(""));
        questionLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    if (answerLabel)
        answerLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    cell->setShowError(question->ID() && questionIDsInErrorState_.contains(*question->ID()));
    auto answer = answerFor(*question);
    auto type = question->answerType();
    if (answerLabel) {
        if (isTextType(type)) {
            auto value = answer ? answer->answerValue() : std::nullopt;
            const std::string *text = value ? value->asText() : nullptr;
            if (value && !value->isNull() && !(text && text->empty()))
                show(*answerLabel, text ? *text : value->description(), kDarkText);
            else
                show(*answerLabel, PLRLocalizedString("TEXT_ANSWER_PLACEHOLDER"), kGray);
        } else if (type == 2 || type == 3) {
            if (auto title = textForAnswer(answer, *question))
                show(*answerLabel, *title, kDarkText);
            else
                show(*answerLabel, promptTitleOr(*question, PLRLocalizedString("CHOICE_ANSWER_PLACHEHOLDER")),
                     kGray);
        } else if (type == 4) {
            auto values = answer ? answer->values() : std::nullopt;
            if (values && !values->empty()) {
                std::string lines;
                for (const auto &value : *values) {
                    if (!lines.empty())
                        lines += "\n";
                    lines += platform::format(
                        "• %@", textForAnswer(std::optional<platform::Value>(value), *question).value_or(""));
                }
                show(*answerLabel, lines, kDarkText);
            } else {
                show(*answerLabel,
                     question->placeholder().value_or(PLRLocalizedString("CHOICE_ANSWER_PLACHEHOLDER")),
                     kGray);
            }
        }
    }
    cell->setQuestion(question);
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
    return cell;
}

std::optional<std::string>
PLRBugFormTableViewController::textForAnswer(const std::shared_ptr<PLRAnswer> &answer,
                                             const PLRQuestion &question) {
    if (!answer)
        return std::nullopt;
    return textForAnswer(answer->answerValue(), question);
}

std::optional<std::string>
PLRBugFormTableViewController::textForAnswer(const std::optional<platform::Value> &value,
                                             const PLRQuestion &question) {
    const std::string *text = value ? value->asText() : nullptr;
    if (!text)
        return std::nullopt;
    if (auto choices = question.choices())
        for (const auto &choice : *choices)
            if (choice.value() && choice.value()->asText() && *choice.value()->asText() == *text)
                return choice.title();
    return std::nullopt;
}

void PLRBugFormTableViewController::prepareForSegue(Panelry::StoryboardSegue &segue, std::any sender) {
    if (segue.identifier != kTextSegue && segue.identifier != kDetailSegue)
        return;
    // Only a question row opens a child screen with a question; anything else leaves it empty.
    auto *cellRef = std::any_cast<Panelry::CellRef>(&sender);
    auto cell = cellRef ? std::dynamic_pointer_cast<PLRQuestionTableCell>(*cellRef) : nullptr;
    if (!cell || !cell->question())
        return;
    auto *nav = dynamic_cast<Panelry::NavigationController *>(segue.destination.get());
    auto top = nav ? nav->topViewController() : segue.destination;
    auto question = cell->question();
    auto answer = answerFor(*question);
    std::weak_ptr<PLRBugFormChildViewControllerDelegate> delegate = self();
    if (auto text = std::dynamic_pointer_cast<PLRBugFormTextTableViewController>(top)) {
        text->setAnswer(answer);
        text->setQuestion(question);
        text->setDelegate(delegate);
    } else if (auto detail = std::dynamic_pointer_cast<PLRBugFormDetailTableViewController>(top)) {
        detail->setAnswer(answer);
        detail->setQuestion(question);
        detail->setDelegate(delegate);
    }
}

void PLRBugFormTableViewController::answerDidChangeForQuestion(const std::shared_ptr<PLRQuestion> &question) {
    if (!question)
        return;
    if (auto id = question->ID();
        id && questionIDsInErrorState_.contains(*id) && answerIsValidForQuestion(*question))
        questionIDsInErrorState_.erase(*id);
    if (!isDirty_) {
        auto answer = answerFor(*question);
        auto value = answer ? answer->answerValue() : std::nullopt;
        if (value && !value->isNull())
            isDirty_ = true;
    }
    updateQuestionVisibility();
    updateSubmitButtonState();
    reloadKeepingSelection();
}

void PLRBugFormTableViewController::attachedFilesDidChange() {
    updateQuestionVisibility();
    reloadKeepingSelection();
}

void PLRBugFormTableViewController::reloadKeepingSelection() {
    auto table = tableView();
    auto selected = table->indexPathForSelectedRow();
    table->reloadData();
    if (selected && selected->section < table->numberOfSections() &&
        selected->row < table->numberOfRows(selected->section))
        table->selectRow(selected, false, Panelry::ScrollPosition::None);
}

bool PLRBugFormTableViewController::answerIsValidForQuestion(const PLRQuestion &question) const {
    if (!question.isRequired())
        return true;
    auto answer = answerFor(question);
    return !PLRIsBlankString(answer ? answer->answerValue() : std::nullopt);
}

void PLRBugFormTableViewController::updateSubmitButtonState() {
    if (!attemptedSubmission_)
        return;
    int invalid = 0;
    for (const auto &[groupID, list] : cachedVisibleQuestions_)
        for (const auto &question : list)
            if (question->answerType() != 5 && !answerIsValidForQuestion(*question))
                ++invalid;
    if (auto submit = submitButton())
        submit->setEnabled(invalid == 0);
}

void PLRBugFormTableViewController::fillInAnswers() {
    attemptedSubmission_ = true;
    isDirty_ = true;
    auto blank = [this](const PLRQuestion &question) {
        auto answer = answerFor(question);
        return PLRIsBlankString(answer ? answer->answerValue() : std::nullopt);
    };
    // The first blank question that can be filled: text gets a stamp, a choice its first real value.
    bool filled = false;
    for (const auto &[groupID, list] : cachedVisibleQuestions_) {
        for (const auto &question : list) {
            auto type = question->answerType();
            if (type == 5 || !blank(*question))
                continue;
            auto answer = answerFor(*question);
            if (!answer)
                continue;
            if (isTextType(type)) {
                auto zone = platform::TimeZone::named(platform::process::timeZoneName())
                                .value_or(platform::TimeZone::utc());
                auto stamp = platform::DateFormatter::withStyles(
                                 platform::DateStyle::Short, platform::DateStyle::Medium,
                                 platform::Locale{platform::process::locale()}, zone)
                                 .string(platform::Clock::now());
                answer->setValues(
                    platform::Value(platform::Value::Array{platform::format("%@ PLR Auto Fill", stamp)}));
                filled = true;
            } else if (isChoiceType(type)) {
                if (auto choices = question->choices())
                    for (const auto &choice : *choices)
                        if (!choice.isPrompt() && choice.value()) {
                            answer->setValues(platform::Value(platform::Value::Array{*choice.value()}));
                            filled = true;
                            break;
                        }
            }
            if (filled)
                break;
        }
        if (filled)
            break;
    }
    updateSubmitButtonState();
    int64_t unanswered = 0;
    for (const auto &[groupID, list] : cachedVisibleQuestions_)
        for (const auto &question : list)
            if (question->answerType() != 5 && blank(*question))
                ++unanswered;
    const auto caller = PLR_CALLER("-[PLRBugFormTableViewController fillInAnswers]");
    PLRLog::logDebug(caller, "Unanswered questions %ld", unanswered);
    if (unanswered == 0) {
        PLRLog::logDebug(caller, "Ready To Submit");
        return;
    }
    // Nothing left that the aid can fill: another turn would only repeat this one.
    if (!filled)
        return;
    auto weak = weakSelf();
    platform::Queue::main()->asyncAfter(platform::seconds(0.5), [weak] {
        auto editor = weak.lock();
        if (!editor)
            return;
        editor->updateQuestionVisibility();
        editor->tableView()->reloadData();
        editor->fillInAnswers();
    });
}
