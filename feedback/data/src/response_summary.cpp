// PLRResponseSummary and SimpleQuestionGroup.
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/response_summary.h>

#include <foundation/format.h>

// Builds the question-and-answer sections shown for a form response and prints them as text.
// updateWithFormResponse() walks the question groups of the response's bug form, pairs questions
// with their answers and wraps the pairs of a group in a SimpleQuestionGroup. allQuestions() and
// description() then work from those stored pairs, without asking the response again.
SimpleQuestionGroup::SimpleQuestionGroup(std::shared_ptr<PLRQuestionGroup> questionGroup,
                                         std::vector<PLRQuestionAnswerPair> pairs)
    : questionGroup_(std::move(questionGroup)), pairs_(std::move(pairs)) {}

std::vector<std::shared_ptr<PLRQuestion>> SimpleQuestionGroup::allQuestions() const {
    std::vector<std::shared_ptr<PLRQuestion>> questions;
    questions.reserve(pairs_.size());
    for (const auto &pair : pairs_)
        questions.push_back(pair.q);
    return questions;
}

std::string SimpleQuestionGroup::description() const {
    std::string pairs = "(";
    for (const auto &pair : pairs_)
        pairs += platform::format("\r{q = %@; a = %@}", pair.q ? pair.q->description() : "(null)",
                                  pair.a ? pair.a->baseDescription() : "(null)");
    pairs += ")";
    return platform::format("%@\r(%@)\r%@\r%@", std::string(25, '-'), "SimpleQuestionGroup",
                            questionGroup_ ? questionGroup_->description() : "(null)", pairs);
}

void PLRResponseSummary::updateWithFormResponse(const std::shared_ptr<PLRFormResponse> &response) {
    formResponse_ = response;
    // Cleared before the early return, so a null response, or one without a form, leaves no
    // sections from the previous response.
    groups_.clear();
    auto form = response ? response->bugForm() : nullptr;
    if (!form)
        return;
    for (const auto &group : form->questionGroups()) {
        std::vector<PLRQuestionAnswerPair> pairs;
        for (const auto &question : group->questions()) {
            // A question with no role compares unequal to the opt-out role and stays in. The ID
            // check must come first, because the lookup below dereferences ID().
            if (question->role() == std::optional<std::string>(PLRRoleWhyOptOut) || !question->ID())
                continue;
            auto answer = response->answerForQuestionID(platform::Value(*question->ID()));
            if (!answer || !response->isAnswerExpectedForQuestion(*question))
                continue;
            pairs.push_back({question, answer});
        }
        // A group whose questions were all skipped still gets a section, with an empty pair list.
        SimpleQuestionGroup section(group, std::move(pairs));
        section.setFormResponse(response);
        groups_.push_back(std::move(section));
    }
}

std::string PLRResponseSummary::description() const {
    std::string groups;
    for (const auto &g : groups_) {
        groups += '\r';
        groups += g.description();
    }
    return platform::format("%@\r%@\r%@", "PLRResponseSummary",
                            formResponse_ ? formResponse_->baseDescription() : "(null)", groups);
}
