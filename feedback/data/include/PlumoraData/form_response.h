// Form responses and their answers: the portal import, the lookups by question and role, the values
// derived from the answers and the mailbox texts.
//
// Invariants: a response's answers are found by "questionID" among the questions of the response's
// bug form, so lookups hold when the stored question link is empty. Derived keys ("title",
// "unread", ...) are registered on the entity with the keys they depend on; "title" follows
// "titleAnswer.value", so a change of the ":title" answer's values is heard by an observer of "title".
#pragma once

#include <PlumoraData/feedback_object.h>
#include <PlumoraData/mailbox_content.h>

#include <foundation/observable.h>

#include <unordered_map>

class PLRAnswer;
class PLRBugForm;
class PLRProject;
class PLRQuestion;
class PLRUploadTask;
class PLRFileRequirement;

inline constexpr const char *PLRRoleTitle = ":title";
inline constexpr const char *PLRRoleDescription = ":description";
inline constexpr const char *PLRRoleArea = ":area";
inline constexpr const char *PLRRoleType = ":type";
inline constexpr const char *PLRRoleRequiredFileZone = ":required_file_zone";
inline constexpr const char *PLRRoleWhyOptOut = ":why_opt_out";

class PLRFormResponse : public PLRManagedFeedbackObject, public PLRDetailMailboxContent {
public:
    static std::string entityName() { return "FormResponse"; }
    std::string className() const override { return "PLRFormResponse"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    bool isCompleted() const { return boolValue("completed").value_or(false); }
    void setCompleted(bool completed);
    bool requiresAction() const { return boolValue("requiresAction").value_or(false); }
    void setRequiresAction(bool requiresAction);
    uint64_t localSubmissionStage() const {
        return static_cast<uint64_t>(integerValue("localSubmissionStage").value_or(0));
    }
    void setLocalSubmissionStage(uint64_t stage);
    bool isStub() const { return boolValue("isStub").value_or(false); }
    std::optional<int64_t> feedbackID() const { return integerValue("feedbackID"); }
    std::optional<std::string> extractedTitle() const { return textValue("extractedTitle"); }

    std::shared_ptr<PLRBugForm> bugForm() const;
    std::shared_ptr<PLRProject> project() const override;
    std::vector<std::shared_ptr<PLRAnswer>> answers() const;

    std::shared_ptr<PLRAnswer> answerWithID(std::optional<int64_t> answerID) const;
    std::shared_ptr<PLRAnswer> answerForQuestionID(const std::optional<platform::Value> &questionID) const;
    std::optional<platform::Value> valueForAnswerID(std::optional<int64_t> answerID) const;
    std::optional<platform::Value> valueForQuestionID(std::optional<int64_t> questionID) const;
    std::optional<platform::Value> findAnswerForRole(std::string_view role) const;
    platform::Value::Dictionary answersDictionary() const;
    void updateExtractedValuesFromAnswers();

    // Whether the question is asked in this response.
    bool isAnswerExpectedForQuestion(const PLRQuestion &question) const;
    // The value of a condition expression; an empty one is YES, one nested deeper than 64 arrays is
    // YES with a warning naming the question.
    bool evaluateConditional(const platform::Value &expression,
                             std::optional<int64_t> questionID = std::nullopt) const;
    // The requirements of the project's file predicates that this response satisfies (each once);
    // none for enhancement requests and surveys.
    // Points every answer's question link at the form's question of the answer's questionID (none
    // when the form has no such question), so the role-selected answer lists follow question IDs.
    void linkAnswersToQuestions(const std::shared_ptr<PLRBugForm> &form);
    // The same with the form's questionsByID(), for a caller that links many responses of a form.
    void linkAnswersToQuestions(const std::unordered_map<int64_t, std::shared_ptr<PLRQuestion>> &questions);
    std::vector<std::shared_ptr<PLRFileRequirement>> fileRequirements() const;

    // The answers to the questions of the form that carry the role (what "AnswersWithRole" selects).
    std::vector<std::shared_ptr<PLRAnswer>> answersWithRole(std::string_view role) const;
    std::shared_ptr<PLRAnswer> titleAnswer() const;
    std::optional<platform::Value> title() const;
    std::optional<platform::Value> problemDescription() const;
    std::optional<platform::Value> issueType() const;
    std::optional<platform::Value> issueArea() const;
    std::optional<std::string> issueAreaDisplay() const;
    // Mailbox item.
    std::optional<int64_t> ID() const override { return PLRManagedFeedbackObject::ID(); }
    std::optional<platform::Date> mailboxSortDate() const override;
    bool shouldAppearInInbox() const override { return isCompleted() && requiresAction(); }
    bool unread() const override { return shouldAppearInInbox(); }
    std::string itemTitle() const override;
    std::string itemSubtitle() const override;
    std::optional<std::string> htmlToRender() const override { return std::nullopt; }
    std::shared_ptr<PLRBugForm> detailItemBugForm() const override { return bugForm(); }
    std::shared_ptr<PLRFormResponse> detailItemFormResponse() const override;

    // Derived keys for observation.
    platform::Value valueForKey(const std::string &key) const override;
    std::shared_ptr<platform::Observable> objectForKey(const std::string &key) const override;

private:
    std::shared_ptr<PLRAnswer> lastAnswerWithRole(std::string_view role) const;
};

class PLRAnswer : public PLRManagedFeedbackObject {
public:
    static std::string entityName() { return "Answer"; }
    std::string className() const override { return "PLRAnswer"; }
    platform::Status setPropertiesFromJSONObject(const platform::Value &json) override;

    std::optional<int64_t> questionID() const { return integerValue("questionID"); }
    // The stored values (none, or an array).
    std::optional<platform::Value::Array> values() const;
    // The first value, none when there are none.
    std::optional<platform::Value> answerValue() const;
    // An array is stored as the values; anything else as the one-element array holding it.
    void setAnswerValue(const platform::Value &value);
    // Stores the values and tells the response's derived keys.
    void setValues(std::optional<platform::Value> values);
    bool isOptedOut() const { return boolValue("optedOut").value_or(false); }
    void setOptedOut(bool optedOut);
    std::shared_ptr<PLRFormResponse> formResponse() const;
    // The question whose remote identifier is questionID, fetched on every read.
    std::shared_ptr<PLRQuestion> question() const;

    platform::Value valueForKey(const std::string &key) const override;
};
