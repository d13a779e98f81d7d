// Bug forms, their ordered question groups and questions, and the choices of a question.
//
// Invariants: groups and questions are ordered to-manys kept sorted by "sortOrder" at import (no sort
// order first). Choices, conditions and the condition value are archived values that read back
// equal. An answer widget the application does not know is stored with all bits set.
#pragma once

#include <PlumoraData/feedback_object.h>

#include <unordered_map>

class PLRProject;
class PLRQuestionGroup;
class PLRQuestion;
class PLRFormResponse;

using PLRFeedbackType = int64_t; // 0 Bug, 1 ER, 2 Loc, 3 Quality, 4 Profile, -1 other
using PLRBugFormRole = int64_t;  // 0 Issue, 1 Survey
using PLRAnswerType = uint64_t;  // 0..5; UINT64_MAX for an unknown widget

inline constexpr PLRAnswerType PLRAnswerTypeUnknown = static_cast<PLRAnswerType>(-1);
inline constexpr const char *PLRBuildsResolver = "VantropeFeedback::Resolver::BuildsForProject";

// One row of a choice list: the prompt row when its value is the number -1 or the text "-1".
class PLRQuestionChoice {
public:
    PLRQuestionChoice(std::string title, std::optional<platform::Value> value);
    const std::string &title() const { return title_; }
    const std::optional<platform::Value> &value() const { return value_; }
    bool isPrompt() const;

    // The archived form: {"title": ..., "value": ...} ("value" absent for none).
    platform::Value encode() const;
    static std::optional<PLRQuestionChoice> decode(const platform::Value &archived);
    bool operator==(const PLRQuestionChoice &) const = default;

private:
    std::string title_;
    std::optional<platform::Value> value_;
};

class PLRBugForm : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "BugForm"; }
    std::string className() const override { return "PLRBugForm"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    static PLRFeedbackType bugFormTypeFromString(std::string_view text);
    static PLRBugFormRole bugFormRoleFromString(std::string_view text);

    std::optional<std::string> name() const { return textValue("name"); }
    bool active() const { return boolValue("active").value_or(false); }
    bool isStub() const { return boolValue("isStub").value_or(false); }
    PLRFeedbackType feedbackType() const { return integerValue("feedbackType").value_or(-1); }
    void setFeedbackType(PLRFeedbackType type);
    PLRBugFormRole role() const { return integerValue("role").value_or(0); }
    void setRole(PLRBugFormRole role);

    std::shared_ptr<PLRProject> project() const;
    std::vector<std::shared_ptr<PLRQuestionGroup>> questionGroups() const;
    void setQuestionGroups(const std::vector<std::shared_ptr<PLRQuestionGroup>> &groups);
    std::vector<std::shared_ptr<PLRFormResponse>> formResponses() const;

    std::shared_ptr<PLRQuestion> questionWithRole(std::string_view role) const;
    std::shared_ptr<PLRQuestionGroup> questionGroupForQuestionID(std::optional<int64_t> questionID) const;
    std::shared_ptr<PLRQuestion> questionForQuestionID(std::optional<int64_t> questionID) const;
    // Every question by its ID, the one questionForQuestionID finds for each (a walk of the form).
    std::unordered_map<int64_t, std::shared_ptr<PLRQuestion>> questionsByID() const;
    std::optional<std::string> issueAreaDisplayNameForKeyword(const platform::Value &keyword) const;

    int64_t feedbackTypeRank() const;
    std::string localizedFeedbackTypeName() const;
    std::string localizedFeedbackTypeShortName() const;

    void updateResolvableQuestions();
    std::string description() const;
};

class PLRQuestionGroup : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "QuestionGroup"; }
    std::string className() const override { return "PLRQuestionGroup"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    std::optional<std::string> title() const { return textValue("title"); }
    std::optional<double> sortOrder() const { return doubleValue("sortOrder"); }
    std::vector<std::shared_ptr<PLRQuestion>> questions() const;
    void setQuestions(const std::vector<std::shared_ptr<PLRQuestion>> &questions);
    std::shared_ptr<PLRQuestion> questionWithRole(std::string_view role) const;
    std::string description() const;
};

class PLRQuestion : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "Question"; }
    std::string className() const override { return "PLRQuestion"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    static PLRAnswerType answerTypeFromString(std::string_view text);

    std::optional<std::string> text() const { return textValue("text"); }
    std::optional<std::string> role() const { return textValue("role"); }
    std::optional<std::string> placeholder() const { return textValue("placeholder"); }
    std::optional<std::string> resolver() const { return textValue("resolver"); }
    std::optional<double> sortOrder() const { return doubleValue("sortOrder"); }
    PLRAnswerType answerType() const;
    void setAnswerType(PLRAnswerType type);
    bool isRequired() const { return boolValue("required").value_or(false); }
    void setRequired(bool required);
    bool visible() const { return boolValue("visible").value_or(true); }
    bool isConditional() const { return boolValue("conditional").value_or(false); }
    void setConditional(bool conditional);
    std::optional<platform::Value> conditions() const { return value("conditions"); }
    std::optional<int64_t> conditionQuestionID() const { return integerValue("conditionQuestionID"); }
    std::optional<platform::Value> conditionValue() const { return value("conditionValue"); }

    // None when the question has no choice list.
    std::optional<std::vector<PLRQuestionChoice>> choices() const;
    void setChoices(const std::optional<std::vector<PLRQuestionChoice>> &choices);

    std::shared_ptr<PLRQuestionGroup> questionGroup() const;
    std::string description() const;
};
