/*
 * Turns one question group into a column of labels or file rows held together by constraints.
 * Initialisation adds the optional divider and the title, then takes either the question path or
 * the file path, and ends by pinning the last row to the bottom. A "previous view" reference is
 * passed through these steps and moved on by appendView, so the order of the calls is the order on
 * screen. appendView also records each row with its spacing, and the reported height and the label
 * wrap widths are later worked out from that record.
 */
#include "summary/PLRQuestionGroupView.h"

#include "summary/PLRFileAttachmentView.h"
#include "summary/PLRSummaryStyle.h"
#include "summary/PLRWrappingLabel.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/form_response.h>

#include <algorithm>

using Panelry::LayoutAttribute;
using Panelry::LayoutConstraint;
using Panelry::LayoutRelation;

namespace {

constexpr double kLeadingInset = 25;
constexpr double kTrailingInset = 8;
constexpr double kGroupSpacing = 10;
constexpr double kAnswerSpacing = 5;
constexpr double kFileSpacing = 5;
constexpr double kBottomSpacing = 15;
constexpr double kDividerHeight = 0.5;
// One question of this answer type is enough to have the whole group shown as file rows.
constexpr PLRAnswerType kFileZoneAnswerType = 5;

// Text values are used as they are; values of other types are shown by their description.
std::string textOfValue(const platform::Value &value) {
    if (const std::string *text = value.asText())
        return *text;
    return value.description();
}

} // namespace

// The frame is left to constraints, so a mask-derived set must not compete with them.
PLRQuestionGroupView::PLRQuestionGroupView() { setTranslatesAutoresizingMaskIntoConstraints(false); }

// Two steps, because pinning rows to the group's top and bottom calls shared_from_this(), which
// needs an owning shared_ptr.
std::shared_ptr<PLRQuestionGroupView> PLRQuestionGroupView::make(const SimpleQuestionGroup &group,
                                                                 bool showsDivider) {
    auto view = std::make_shared<PLRQuestionGroupView>();
    view->initializeWithGroup(group, showsDivider);
    return view;
}

// Meant to run once: it appends to rows_ without clearing what an earlier call would have left
// there.
void PLRQuestionGroupView::initializeWithGroup(const SimpleQuestionGroup &group, bool showsDivider) {
    setBackgroundColor(Panelry::Color::whiteColor());
    Panelry::ViewRef previous;
    if (showsDivider) {
        divider_ = Panelry::View::make();
        divider_->setTranslatesAutoresizingMaskIntoConstraints(false);
        divider_->setBackgroundColor(PLRSummaryStyle::dividerColor());
        // Added through the base class rather than appendView, which keeps the divider out of
        // rows_; intrinsicContentSize() therefore adds its height separately.
        Panelry::View::addSubview(divider_);
        addConstraints(leadingTrailingContraintsForView(divider_));
        addConstraint(constraintPinningViewToTop(divider_, 0));
        addHeightConstraintToView(divider_, kDividerHeight);
        previous = divider_;
    }
    auto title =
        PLRWrappingLabel::make(group.questionGroup() ? group.questionGroup()->title().value_or("") : "",
                               PLRSummaryStyle::groupTitleFont(), PLRSummaryStyle::groupTitleColor());
    // Appended even when the title is empty, so "previous" is set from here on and the bottom pin
    // below has a view to hold.
    appendView(title, previous, kGroupSpacing);

    auto questions = group.allQuestions();
    bool collectsFiles =
        std::any_of(questions.begin(), questions.end(), [](const std::shared_ptr<PLRQuestion> &q) {
            return q && q->answerType() == kFileZoneAnswerType;
        });
    // The file path ignores question texts and reads file names from the answer in row 0, while
    // the other path shows each row's question and answer.
    if (collectsFiles) {
        addFileAnswerViewsForQuestionGroup(group, previous);
    } else {
        for (size_t row = 0; row < group.questionCount(); ++row)
            addQuestionAnswerLabelsWithPreviousView(previous, group.questionInRow(row),
                                                    group.answerInRow(row), group);
    }
    addConstraint(constraintPinningViewToBottom(previous, kBottomSpacing));
}

// Appends two labels, the question and below it the answer, and leaves previousView at the answer
// so that the next question lands beneath it. The answer label is added even when it stays blank,
// which keeps the row pattern the same for each question.
void PLRQuestionGroupView::addQuestionAnswerLabelsWithPreviousView(
    Panelry::ViewRef &previousView, const std::shared_ptr<PLRQuestion> &question,
    const std::shared_ptr<PLRAnswer> &answer, const SimpleQuestionGroup &group) {
    auto questionLabel = PLRWrappingLabel::make(question ? question->text().value_or("") : "",
                                                PLRSummaryStyle::questionFont(), Panelry::Color::black());
    appendView(questionLabel, previousView, kGroupSpacing);
    auto answerLabel = PLRWrappingLabel::make("", PLRSummaryStyle::answerFont(), Panelry::Color::black());
    appendView(answerLabel, previousView, kAnswerSpacing);

    // A missing answer has no text at all and leaves the label blank.
    std::optional<std::string> text;
    if (answer) {
        auto first = answer->answerValue();
        auto form = group.formResponse() ? group.formResponse()->bugForm() : nullptr;
        // An area answer stores a keyword, which the form translates into a display name. Without
        // a form the text stays unset and the label blank. An area answer with no first value goes
        // to the other branch, yields an empty string and so gets the placeholder.
        if (question && question->role() == PLRRoleArea && first) {
            if (form)
                text = form->issueAreaDisplayNameForKeyword(*first);
        } else {
            std::string joined;
            // A flag rather than a test for an empty string, so that an empty first value still
            // gets its separator: "a" and "b" give "a\rb", while "" and "b" give "\rb".
            bool firstValue = true;
            for (const platform::Value &value : answer->values().value_or(platform::Value::Array{})) {
                if (!firstValue)
                    joined += '\r';
                joined += textOfValue(value);
                firstValue = false;
            }
            text = joined;
        }
    }
    // Three cases are kept apart: an answer whose text is empty shows the grey placeholder, unset
    // text leaves the label blank, and other text is shown in black.
    if (text && text->empty()) {
        answerLabel->setText(PLRLocalizedString("UNANSWERED_QUESTION_PLACEHOLDER"));
        answerLabel->setTextColor(PLRSummaryStyle::placeholderColor());
    } else if (text) {
        answerLabel->setText(*text);
    }
}

// Produces rows in three runs: files matched to a requirement, in the order of the requirements;
// files that match none; then requirements still without a file. With files x.log and y.txt and
// requirements A and B, where only A matches and it matches y.txt, the rows are y.txt, x.log, B.
void PLRQuestionGroupView::addFileAnswerViewsForQuestionGroup(const SimpleQuestionGroup &group,
                                                              Panelry::ViewRef &previousView) {
    auto requirements = group.formResponse() ? group.formResponse()->fileRequirements()
                                             : std::vector<std::shared_ptr<PLRFileRequirement>>{};
    std::vector<std::string> fileNames;
    if (group.questionCount() > 0)
        if (auto answer = group.answerInRow(0))
            for (const platform::Value &value : answer->values().value_or(platform::Value::Array{}))
                fileNames.push_back(textOfValue(value));

    Panelry::Font font = PLRSummaryStyle::fileRowFont();
    // Shared by the lambda and the last loop, so the wider gap goes to whichever row comes first,
    // even if that is a missing file.
    bool first = true;
    auto appendRow = [&](std::optional<std::string> name, std::shared_ptr<PLRFileRequirement> requirement,
                         Panelry::Color color) {
        appendView(PLRFileAttachmentView::make(name, std::move(requirement), font, color), previousView,
                   first ? kGroupSpacing : kFileSpacing);
        first = false;
    };
    std::vector<std::shared_ptr<PLRFileRequirement>> unmatched;
    for (const auto &requirement : requirements) {
        if (!requirement)
            continue;
        if (auto satisfier = satisfierForRequirement(*requirement, fileNames)) {
            // Taking the name out lets one file satisfy one requirement at most, and leaves the
            // unmatched files in the list for the next loop. The find succeeds because the
            // satisfier was copied from this same list; of two equal names one is removed.
            fileNames.erase(std::find(fileNames.begin(), fileNames.end(), *satisfier));
            appendRow(*satisfier, requirement, Panelry::Color::black());
        } else {
            unmatched.push_back(requirement);
        }
    }
    for (const auto &name : fileNames)
        appendRow(name, nullptr, Panelry::Color::black());
    for (const auto &requirement : unmatched) {
        auto row =
            PLRFileAttachmentView::make(std::nullopt, requirement, font, PLRSummaryStyle::missingFileColor());
        // The name is set afterwards, since passing it to make() would choose the icon as if it
        // were a file name.
        row->answerLabel()->setText(requirement->name().value_or(""));
        appendView(row, previousView, first ? kGroupSpacing : kFileSpacing);
        first = false;
    }
}

// The first match in list order wins, so when several requirements accept the same file, the
// earlier requirement gets it.
std::optional<std::string>
PLRQuestionGroupView::satisfierForRequirement(const PLRFileRequirement &requirement,
                                              const std::vector<std::string> &fileNames) {
    for (const auto &name : fileNames)
        if (requirement.matchesFilename(name))
            return name;
    return std::nullopt;
}

// Adds the view below previousView, or at the top of the group when there is none yet, and then
// makes it the new previousView. Rows added another way would be missing from the height and wrap
// calculations.
void PLRQuestionGroupView::appendView(const Panelry::ViewRef &view, Panelry::ViewRef &previousView,
                                      double spacing) {
    Panelry::View::addSubview(view);
    addConstraints(leadingTrailingContraintsForView(view));
    addConstraint(previousView ? constraintPinningViewBelowView(view, previousView, spacing)
                               : constraintPinningViewToTop(view, spacing));
    // The spacing stored here must equal the constant in the constraint, or the reported height
    // would differ from the laid-out one.
    rows_.push_back({view, spacing});
    previousView = view;
}

void PLRQuestionGroupView::addHeightConstraintToView(const Panelry::ViewRef &view, double height) {
    view->addConstraint(LayoutConstraint::make(view, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                               LayoutAttribute::NotAnAttribute, 1, height));
}

std::vector<Panelry::ConstraintRef>
PLRQuestionGroupView::leadingTrailingContraintsForView(const Panelry::ViewRef &view) {
    return Panelry::constraintsWithVisualFormat("|-(l)-[v]-(t)-|",
                                                {{"l", kLeadingInset}, {"t", kTrailingInset}}, {{"v", view}});
}

Panelry::ConstraintRef PLRQuestionGroupView::constraintPinningViewBelowView(const Panelry::ViewRef &view,
                                                                            const Panelry::ViewRef &above,
                                                                            double constant) {
    return LayoutConstraint::make(view, LayoutAttribute::Top, LayoutRelation::Equal, above,
                                  LayoutAttribute::Bottom, 1, constant);
}

Panelry::ConstraintRef PLRQuestionGroupView::constraintPinningViewToTop(const Panelry::ViewRef &view,
                                                                        double constant) {
    return LayoutConstraint::make(view, LayoutAttribute::Top, LayoutRelation::Equal, shared_from_this(),
                                  LayoutAttribute::Top, 1, constant);
}

// The constant is negated because the view's bottom lies above the group's: with 15, the last row
// ends at the group's bottom minus 15. The low priority lets this pin give way when the group is
// given another height, instead of stretching the last row.
Panelry::ConstraintRef PLRQuestionGroupView::constraintPinningViewToBottom(const Panelry::ViewRef &view,
                                                                           double constant) {
    auto c = LayoutConstraint::make(view, LayoutAttribute::Bottom, LayoutRelation::Equal, shared_from_this(),
                                    LayoutAttribute::Bottom, 1, -constant);
    c->setPriority(Panelry::kLayoutPriorityDefaultLow);
    return c;
}

std::vector<Panelry::ViewRef> PLRQuestionGroupView::rows() const {
    std::vector<Panelry::ViewRef> out;
    for (const Row &row : rows_)
        out.push_back(row.view);
    return out;
}

// Adds up the same gaps the constraints use. With a divider and rows 20, 18 and 16 high this gives
// 0.5 + 10 + 20 + 10 + 18 + 5 + 16 + 15 = 94.5. A row reporting a negative height, meaning none,
// counts as zero.
Panelry::Size PLRQuestionGroupView::intrinsicContentSize() const {
    double height = divider_ ? kDividerHeight : 0;
    for (const Row &row : rows_)
        height += row.spacing + std::max(0.0, row.view->intrinsicContentSize().height);
    return {-1, height + kBottomSpacing};
}

// A group 320 wide gives its labels 320 - 25 - 8 = 287. File rows are no labels and are skipped;
// they set their own wrap width when their frame changes.
void PLRQuestionGroupView::didChangeFrame() {
    double width = std::max(0.0, frame().width() - kLeadingInset - kTrailingInset);
    for (const Row &row : rows_) {
        if (auto label = std::dynamic_pointer_cast<Panelry::Label>(row.view))
            label->setPreferredMaxLayoutWidth(width);
    }
}
