// PLRFormResponse: import with the stub rule, answer lookups, derived values and mailbox texts.
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/json_values.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>
#include <PlumoraData/upload_task.h>

#include "record_values.h"

#include <foundation/format.h>

#include <algorithm>
#include <unordered_map>

using plr_detail::setFlag;
using plr_detail::setOptional;

namespace {

// Summary keys: a text is stored, null gives "" (or none), anything else leaves the value alone.
void setSummaryText(Stratyx::ManagedObject &record, const platform::Value &json, std::string_view key,
                    std::string_view attribute, bool nullClears) {
    // An absent key returns early, so a reply that omits a summary field keeps the stored text.
    const auto *v = json.find(key);
    if (!v)
        return;
    if (v->isText())
        record.setValue(attribute, *v);
    else if (v->isNull())
        record.setValue(attribute,
                        nullClears ? std::nullopt : std::optional<platform::Value>(platform::Value("")));
}

} // namespace

void PLRFormResponse::setCompleted(bool completed) { setFlag(*this, "completed", completed); }
void PLRFormResponse::setRequiresAction(bool requiresAction) {
    setFlag(*this, "requiresAction", requiresAction);
}
void PLRFormResponse::setLocalSubmissionStage(uint64_t stage) {
    setValue("localSubmissionStage", platform::Value(static_cast<int64_t>(stage)));
}

// Gives null both when the relationship is unset and when the object is of another class, so
// callers check before use.
std::shared_ptr<PLRBugForm> PLRFormResponse::bugForm() const {
    return std::dynamic_pointer_cast<PLRBugForm>(object("bugForm"));
}
std::shared_ptr<PLRProject> PLRFormResponse::project() const {
    return std::dynamic_pointer_cast<PLRProject>(object("project"));
}
std::vector<std::shared_ptr<PLRAnswer>> PLRFormResponse::answers() const {
    return PLRObjectsAs<PLRAnswer>(objects("answers"));
}

// Merges a portal object into this record. With an "answers" array the response becomes complete
// and its answers are replaced; without one, the dates decide whether the stored answers are still
// current. Scalar keys missing from the JSON, such as "build" or "feedback_ident", leave their
// attributes alone.
platform::Status PLRFormResponse::setPropertiesFromJSONObject(const platform::Value &json) {
    auto context = managedObjectContext();
    setFlag(*this, "remote", true);
    setOptional(*this, "createdAt", PLRJSONDateFromString(json.find("created_at")));
    // Held in a local because the stub rule below compares it with the stored date; writing it now
    // would make the two equal.
    auto updated = PLRJSONDateFromString(json.find("updated_at"));
    if (auto build = PLRJSONText(json, "build"))
        setValue("buildString", platform::Value(*build));

    if (const auto *answerArray = PLRJSONArray(json, "answers")) {
        std::shared_ptr<PLRBugForm> form;
        // The form named by the reply is used only to link the answers and is not stored as
        // bugForm here. If it is absent or not found, the form already related to this response is
        // used instead.
        if (auto formID = PLRJSONInteger(json, "form_id")) {
            PLATFORM_TRY_ASSIGN(
                auto found, PLRConvenience::findFeedbackObjectWithEntityName(*context, "BugForm", *formID));
            form = std::dynamic_pointer_cast<PLRBugForm>(found);
        }
        PLATFORM_TRY_ASSIGN(auto imported, importArray<PLRAnswer>(*answerArray, *context));
        // Must come before linking, since linkAnswersToQuestions reads the answers back from this
        // record.
        setObjects("answers", PLRAsObjects(imported));
        linkAnswersToQuestions(form ? form : bugForm());
        setFlag(*this, "isStub", false);
    } else {
        auto stored = dateValue("updatedAt");
        // Answers already held are kept as current unless the portal's date is newer. Stored 10:00
        // and received 12:00 marks a stub; stored and received both 10:00 leaves isStub as it was.
        // If either date is missing, or there are no answers, the response is a stub.
        if (stored && updated && !objectIDs("answers").empty()) {
            if (*updated > *stored)
                setFlag(*this, "isStub", true);
        } else {
            setFlag(*this, "isStub", true);
        }
    }
    setOptional(*this, "updatedAt", updated);

    // A null description or title is stored as empty text, while a null area or type removes the
    // value altogether. issueAreaDisplay() tells these cases apart, since a removed area counts as
    // no area at all.
    setSummaryText(*this, json, "short_description", "extractedProblemDescription", false);
    setSummaryText(*this, json, "title", "extractedTitle", false);
    if (auto feedback = PLRJSONInteger(json, "feedback_ident"))
        setValue("feedbackID", platform::Value(*feedback));
    setSummaryText(*this, json, "area", "extractedIssueArea", true);
    setSummaryText(*this, json, "area_type", "extractedIssueType", true);
    if (auto followups = PLRJSONInteger(json, "followup_count"))
        setValue("extractedFollowupCount", platform::Value(*followups));
    if (auto prefix = PLRJSONText(json, "large_file_prefix"))
        setValue("largeFilePrefix", platform::Value(*prefix));
    return {};
}

// Scans the answers in order and returns the first match. A missing ID is logged and yields null,
// which also happens when valueForQuestionID finds no answer to take an ID from.
std::shared_ptr<PLRAnswer> PLRFormResponse::answerWithID(std::optional<int64_t> answerID) const {
    if (!answerID) {
        PLRLog::logWarn("-[PLRFormResponse answerWithID:]", "Invalid answer ID");
        return nullptr;
    }
    for (const auto &answer : answers())
        if (answer->ID() == answerID)
            return answer;
    return nullptr;
}

std::shared_ptr<PLRAnswer>
PLRFormResponse::answerForQuestionID(const std::optional<platform::Value> &questionID) const {
    // Only a numeric value can name a question; text such as "12" is not converted and finds
    // nothing.
    if (!questionID || !questionID->isNumber())
        return nullptr;
    auto wanted = questionID->asInt64();
    for (const auto &answer : answers())
        if (answer->questionID() == wanted)
            return answer;
    return nullptr;
}

std::optional<platform::Value> PLRFormResponse::valueForAnswerID(std::optional<int64_t> answerID) const {
    auto answer = answerWithID(answerID);
    return answer ? answer->answerValue() : std::nullopt;
}

// Works in two steps: the question ID finds the answer, then that answer's own ID finds the value.
// An unanswered question gives nullopt.
std::optional<platform::Value> PLRFormResponse::valueForQuestionID(std::optional<int64_t> questionID) const {
    auto answer = answerForQuestionID(
        questionID ? std::optional<platform::Value>(platform::Value(*questionID)) : std::nullopt);
    return valueForAnswerID(answer ? answer->ID() : std::nullopt);
}

// Chains role to question to answer value, giving nullopt as soon as one link is missing,
// including when there is no form.
std::optional<platform::Value> PLRFormResponse::findAnswerForRole(std::string_view role) const {
    auto form = bugForm();
    auto question = form ? form->questionWithRole(role) : nullptr;
    return question ? valueForQuestionID(question->ID()) : std::nullopt;
}

// Builds role to list of values by walking the form, not the answers, so answers to questions
// without a role are left out.
platform::Value::Dictionary PLRFormResponse::answersDictionary() const {
    platform::Value::Dictionary dictionary;
    auto form = bugForm();
    if (!form)
        return dictionary;
    for (const auto &group : form->questionGroups())
        for (const auto &question : group->questions()) {
            auto role = question->role();
            if (!role)
                continue;
            auto answer = answerForQuestionID(
                question->ID() ? std::optional<platform::Value>(platform::Value(*question->ID()))
                               : std::nullopt);
            auto values = answer ? answer->values() : std::nullopt;
            // An unanswered question still gets an entry, holding an empty array, so callers can
            // tell it from a role the form lacks. If two questions share a role, the later one in
            // form order replaces the earlier.
            dictionary[*role] = platform::Value(values.value_or(platform::Value::Array{}));
        }
    return dictionary;
}

// Copies the four summary answers into the extracted attributes, which titles and subtitles fall
// back on. Call it after answers change, or those attributes keep their earlier texts.
void PLRFormResponse::updateExtractedValuesFromAnswers() {
    auto form = bugForm();
    auto extract = [&](const char *role, const char *attribute) {
        auto question = form ? form->questionWithRole(role) : nullptr;
        auto v = question ? valueForQuestionID(question->ID()) : std::nullopt;
        // The attributes hold text, so a number is stored as its description: 42 becomes "42". Any
        // other kind, a missing answer or a missing form clears the attribute.
        if (v && v->isText())
            setValue(attribute, *v);
        else if (v && v->isNumber())
            setValue(attribute, platform::Value(v->description()));
        else
            setValue(attribute, std::nullopt);
    };
    extract(PLRRoleTitle, "extractedTitle");
    extract(PLRRoleDescription, "extractedProblemDescription");
    extract(PLRRoleArea, "extractedIssueArea");
    extract(PLRRoleType, "extractedIssueType");
}

// Collects every question ID with the role across all groups, then filters the answers. The result
// follows the order of answers(), not the form's, which matters to lastAnswerWithRole.
std::vector<std::shared_ptr<PLRAnswer>> PLRFormResponse::answersWithRole(std::string_view role) const {
    std::vector<std::shared_ptr<PLRAnswer>> result;
    auto form = bugForm();
    if (!form)
        return result;
    std::vector<int64_t> questionIDs;
    for (const auto &group : form->questionGroups())
        for (const auto &q : group->questions())
            if (q->role() == std::optional<std::string>(std::string(role)) && q->ID())
                questionIDs.push_back(*q->ID());
    for (const auto &answer : answers()) {
        auto qid = answer->questionID();
        if (qid && std::find(questionIDs.begin(), questionIDs.end(), *qid) != questionIDs.end())
            result.push_back(answer);
    }
    return result;
}

// Where several answers share a role, the last one in answers() order supplies the displayed
// value.
std::shared_ptr<PLRAnswer> PLRFormResponse::lastAnswerWithRole(std::string_view role) const {
    auto all = answersWithRole(role);
    return all.empty() ? nullptr : all.back();
}

std::shared_ptr<PLRAnswer> PLRFormResponse::titleAnswer() const { return lastAnswerWithRole(PLRRoleTitle); }

namespace {
std::optional<platform::Value> answerOr(const std::shared_ptr<PLRAnswer> &answer,
                                        std::optional<std::string> fallback) {
    // An existing answer wins even when its value is empty, so text cleared by the user is not
    // replaced by the older extracted summary.
    if (answer)
        return answer->answerValue();
    return fallback ? std::optional<platform::Value>(platform::Value(*fallback)) : std::nullopt;
}
} // namespace

// This and the three getters after it prefer the live answer and use the extracted summary when
// there is none, as for a stub whose answers have not been fetched.
std::optional<platform::Value> PLRFormResponse::title() const {
    return answerOr(titleAnswer(), textValue("extractedTitle"));
}
std::optional<platform::Value> PLRFormResponse::problemDescription() const {
    return answerOr(lastAnswerWithRole(PLRRoleDescription), textValue("extractedProblemDescription"));
}
std::optional<platform::Value> PLRFormResponse::issueType() const {
    return answerOr(lastAnswerWithRole(PLRRoleType), textValue("extractedIssueType"));
}
std::optional<platform::Value> PLRFormResponse::issueArea() const {
    return answerOr(lastAnswerWithRole(PLRRoleArea), textValue("extractedIssueArea"));
}

// Returns empty text when the response has no area, but nullopt when it has one that the project
// cannot match to a display name.
std::optional<std::string> PLRFormResponse::issueAreaDisplay() const {
    auto area = issueArea();
    if (!area)
        return std::string();
    auto p = project();
    auto match = p && area->isText() ? p->issueAreaWithKeywordString(*area->asText()) : nullptr;
    return match ? match->displayName() : std::nullopt;
}

// The creation date stands in until an update date is stored; with neither there is no sort date.
std::optional<platform::Date> PLRFormResponse::mailboxSortDate() const {
    auto updated = dateValue("updatedAt");
    return updated ? updated : dateValue("createdAt");
}

// Reads the stored summary rather than title(), so no answer lookup is needed for a list row;
// missing and empty titles both give the localized placeholder.
std::string PLRFormResponse::itemTitle() const {
    auto t = extractedTitle();
    return t && !t->empty() ? *t : PLRLocalizedString("UNTITLED_FEEDBACK");
}

std::string PLRFormResponse::itemSubtitle() const {
    auto display = issueAreaDisplay();
    // Merges the two unresolved results of issueAreaDisplay(), empty text and nullopt, into the
    // default area name.
    std::string area = display && !display->empty() ? *display : PLRLocalizedString("FEEDBACK_DEFAULT_AREA");
    // The number is added only once the response is completed and has a feedback ID: area
    // "Display" with ID 42 reads "Display — #42", and otherwise just "Display".
    if (auto id = feedbackID(); id && isCompleted())
        return platform::format("%@ \u2014 #%@", area, *id);
    return area;
}

// Exposes the computed properties by key, so they can be read like stored attributes. A missing
// computed value becomes an explicit null; other keys go to the base class.
platform::Value PLRFormResponse::valueForKey(const std::string &key) const {
    auto orNull = [](const std::optional<platform::Value> &v) { return v.value_or(platform::Value::null()); };
    if (key == "title")
        return orNull(title());
    if (key == "problemDescription")
        return orNull(problemDescription());
    if (key == "issueType")
        return orNull(issueType());
    if (key == "issueArea")
        return orNull(issueArea());
    if (key == "issueAreaDisplay") {
        auto d = issueAreaDisplay();
        return d ? platform::Value(*d) : platform::Value::null();
    }
    if (key == "mailboxSortDate") {
        auto d = mailboxSortDate();
        return d ? platform::Value(*d) : platform::Value::null();
    }
    if (key == "shouldAppearInInbox")
        return platform::Value(shouldAppearInInbox());
    if (key == "unread")
        return platform::Value(unread());
    return ManagedObject::valueForKey(key);
}

// The same scheme for keys that yield an answer object rather than a value; it returns null if no
// answer has the role.
std::shared_ptr<platform::Observable> PLRFormResponse::objectForKey(const std::string &key) const {
    if (key == "titleAnswer")
        return titleAnswer();
    if (key == "problemDescriptionAnswer")
        return lastAnswerWithRole(PLRRoleDescription);
    if (key == "issueTypeAnswer")
        return lastAnswerWithRole(PLRRoleType);
    if (key == "issueAreaAnswer")
        return lastAnswerWithRole(PLRRoleArea);
    return ManagedObject::objectForKey(key);
}

// Hands out this same response, not a copy, so changes made through the result affect this record.
// The const_cast is needed because the method is const but the returned pointer is not.
std::shared_ptr<PLRFormResponse> PLRFormResponse::detailItemFormResponse() const {
    return std::static_pointer_cast<PLRFormResponse>(const_cast<PLRFormResponse *>(this)->shared());
}

void PLRFormResponse::linkAnswersToQuestions(const std::shared_ptr<PLRBugForm> &form) {
    // One walk of the form rather than one per answer.
    if (!objectIDs("answers").empty())
        linkAnswersToQuestions(form ? form->questionsByID()
                                    : std::unordered_map<int64_t, std::shared_ptr<PLRQuestion>>{});
}

// Points each answer at the question with its question ID. An answer with no ID, or with one the
// map lacks, ends with a null link, so links to an earlier form do not linger.
void PLRFormResponse::linkAnswersToQuestions(
    const std::unordered_map<int64_t, std::shared_ptr<PLRQuestion>> &byID) {
    for (const auto &answer : answers()) {
        std::shared_ptr<PLRQuestion> question;
        if (!byID.empty()) // without questions (the form is not known yet) every link is cleared
            if (auto id = answer->questionID())
                if (auto it = byID.find(*id); it != byID.end())
                    question = it->second;
        // Writes only when the link really differs, so relinking against the same form leaves the
        // record untouched.
        if (answer->object("question") != question)
            answer->setObject("question", question);
    }
}
