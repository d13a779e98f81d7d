// The read-only summary of a response: one section per question group of its bug form, in order,
// each with the questions that were asked and answered and their answers.
//
// Invariants: every question group is a section (also an empty one); a question is listed only when
// the response holds an answer to it and asks it; the ":why_opt_out" question is never listed.
// Nothing here is stored.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class PLRAnswer;
class PLRFormResponse;
class PLRQuestion;
class PLRQuestionGroup;

struct PLRQuestionAnswerPair {
    std::shared_ptr<PLRQuestion> q;
    std::shared_ptr<PLRAnswer> a;
};

class SimpleQuestionGroup {
public:
    SimpleQuestionGroup(std::shared_ptr<PLRQuestionGroup> questionGroup,
                        std::vector<PLRQuestionAnswerPair> pairs);

    const std::shared_ptr<PLRQuestionGroup> &questionGroup() const { return questionGroup_; }
    const std::shared_ptr<PLRFormResponse> &formResponse() const { return formResponse_; }
    void setFormResponse(std::shared_ptr<PLRFormResponse> response) { formResponse_ = std::move(response); }
    const std::vector<PLRQuestionAnswerPair> &quesionAnswerPairs() const { return pairs_; }

    size_t questionCount() const { return pairs_.size(); }
    std::shared_ptr<PLRQuestion> questionInRow(size_t row) const { return pairs_.at(row).q; }
    std::shared_ptr<PLRAnswer> answerInRow(size_t row) const { return pairs_.at(row).a; }
    std::vector<std::shared_ptr<PLRQuestion>> allQuestions() const;
    std::string description() const;

private:
    std::shared_ptr<PLRQuestionGroup> questionGroup_;
    std::shared_ptr<PLRFormResponse> formResponse_;
    std::vector<PLRQuestionAnswerPair> pairs_;
};

class PLRResponseSummary {
public:
    void updateWithFormResponse(const std::shared_ptr<PLRFormResponse> &response);
    const std::shared_ptr<PLRFormResponse> &formResponse() const { return formResponse_; }
    size_t sectionCount() const { return groups_.size(); }
    const SimpleQuestionGroup &simpleGroupInSection(size_t section) const { return groups_.at(section); }
    std::string description() const;

private:
    std::shared_ptr<PLRFormResponse> formResponse_;
    std::vector<SimpleQuestionGroup> groups_;
};
