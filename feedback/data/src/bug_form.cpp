// PLRBugForm and PLRQuestionGroup: import (with the stub rule and the response buckets), ordered
// lookups and the build questions.
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/json_values.h>
#include <PlumoraData/project.h>

#include "record_values.h"

#include <foundation/format.h>

#include <algorithm>
#include <map>
#include <set>

using plr_detail::setFlag;
using plr_detail::setOptional;

namespace {

// Shared by question groups and questions. The sort is stable, so records with equal or no sort
// order keep the order in which they were imported.
template <typename T> void sortBySortOrder(std::vector<std::shared_ptr<T>> &records) {
    // No sort order sorts first.
    std::stable_sort(records.begin(), records.end(), [](const auto &a, const auto &b) {
        auto x = a->sortOrder(), y = b->sortOrder();
        // Two records without an order compare as equal, which std::stable_sort needs for a
        // consistent ordering. Orders 2, none, 1 end up as none, 1, 2.
        if (!x || !y)
            return !x && y.has_value();
        return *x < *y;
    });
}

// The rank is kept apart from the type's own number because the two differ for some types.
struct FeedbackTypeRow {
    int64_t rank;
    const char *name;
    const char *shortName;
};

// Types 3 and 4 share the survey row with rank 4. Anything unknown, such as the -1 from
// bugFormTypeFromString, becomes "Other" with rank 3 and so ranks below the surveys.
FeedbackTypeRow feedbackTypeRow(PLRFeedbackType type) {
    switch (type) {
    case 0:
        return {0, "Bug Report", "Bug"};
    case 1:
        return {1, "Enhancement Request", "ER"};
    case 2:
        return {2, "Localization Feedback", "Loc"};
    case 3:
    case 4:
        return {4, "Survey", "Survey"};
    default:
        return {3, "Other", "Other"};
    }
}

// Accepts a flag sent as a number or as a boolean: 0 is false, 5 is true, and a missing key is
// false.
bool nonZero(const platform::Value &json, std::string_view key) {
    if (auto v = PLRJSONInteger(json, key))
        return *v != 0;
    return PLRJSONBool(json, key).value_or(false);
}

} // namespace

PLRFeedbackType PLRBugForm::bugFormTypeFromString(std::string_view text) {
    // Never destroyed: imports on the private queue may still read it while the process exits.
    static const auto &table = *new const std::map<std::string, PLRFeedbackType, std::less<>>{
        {"Bug", 0}, {"ER", 1}, {"Loc", 2}, {"Quality", 3}, {"Profile", 4}};
    // The map's std::less<> comparator lets find take the string_view directly, without building a
    // std::string. The match is exact, so "bug" is not found and gives -1.
    auto it = table.find(text);
    return it == table.end() ? -1 : it->second;
}

// Only the exact text "Survey" gives role 1; a missing role, passed in as an empty text, gives 0.
PLRBugFormRole PLRBugForm::bugFormRoleFromString(std::string_view text) { return text == "Survey" ? 1 : 0; }

void PLRBugForm::setFeedbackType(PLRFeedbackType type) { setValue("feedbackType", platform::Value(type)); }
void PLRBugForm::setRole(PLRBugFormRole role) { setValue("role", platform::Value(role)); }

std::shared_ptr<PLRProject> PLRBugForm::project() const {
    return std::dynamic_pointer_cast<PLRProject>(object("project"));
}

std::vector<std::shared_ptr<PLRQuestionGroup>> PLRBugForm::questionGroups() const {
    return PLRObjectsAs<PLRQuestionGroup>(objects("questionGroups"));
}

void PLRBugForm::setQuestionGroups(const std::vector<std::shared_ptr<PLRQuestionGroup>> &groups) {
    setObjects("questionGroups", PLRAsObjects(groups));
}

std::vector<std::shared_ptr<PLRFormResponse>> PLRBugForm::formResponses() const {
    return PLRObjectsAs<PLRFormResponse>(objects("formResponses"));
}

// The steps build on each other: plain fields, question groups with the stub flag, the date, the
// responses, and last the links from answers to questions. If an import fails the method returns
// at once, and the fields set before that point keep their new values.
platform::Status PLRBugForm::setPropertiesFromJSONObject(const platform::Value &json) {
    auto context = managedObjectContext();
    setOptional(*this, "name", PLRJSONText(json, "name"));
    setFlag(*this, "active", nonZero(json, "is_active"));
    setOptional(*this, "text", PLRJSONText(json, "text"));
    setFeedbackType(bugFormTypeFromString(PLRJSONText(json, "form_type").value_or("")));
    setRole(bugFormRoleFromString(PLRJSONText(json, "form_role").value_or("")));
    setOptional(*this, "repeatPer", PLRJSONText(json, "repeat_per"));
    setFlag(*this, "shouldRepeat", PLRJSONBool(json, "should_repeat").value_or(false));

    // Held in a local until the stub rule has run, because that rule still needs the date stored
    // by the previous import.
    auto updated = PLRJSONDateFromString(json.find("updated_at"));
    // Question groups in the JSON mean that the form arrived in full, so it is no longer a stub.
    // An empty array counts as present too.
    if (const auto *groups = PLRJSONArray(json, "question_groups")) {
        PLATFORM_TRY_ASSIGN(auto imported, importArray<PLRQuestionGroup>(*groups, *context));
        sortBySortOrder(imported);
        setQuestionGroups(imported);
        setFlag(*this, "isStub", false);
    } else {
        // Without groups the form becomes a stub if the portal's copy is newer or either date is
        // missing. With 10:00 stored, an update dated 12:00 marks it as a stub, while one dated
        // 10:00 leaves the flag as it was, so a form already loaded in full stays full.
        auto stored = dateValue("updatedAt");
        if (updated && stored) {
            if (*updated > *stored)
                setFlag(*this, "isStub", true);
        } else {
            setFlag(*this, "isStub", true);
        }
    }
    // Must come after the comparison above; stored earlier, the new date would be compared with
    // itself and would never look newer.
    setOptional(*this, "updatedAt", updated);

    // When the key is absent, the responses the form already has are left alone.
    if (const auto *buckets = PLRJSONObject(json, "form_responses")) {
        // The bucket a response arrives in, not a field of the response, decides both of its
        // flags.
        struct Bucket {
            const char *key;
            bool completed;
            bool requiresAction;
        };
        std::vector<Stratyx::ManagedObject::Ref> all;
        // A response met in more than one bucket is listed once, at the place where it was first
        // met.
        std::set<const Stratyx::ManagedObject *> seen;
        // The order counts for a response listed twice: requiresAction is set on each pass, so the
        // last bucket wins. Completion does not work that way, as the draft bucket cannot clear
        // it.
        for (const Bucket &bucket : {Bucket{"pending_info", true, true}, Bucket{"complete", true, false},
                                     Bucket{"draft", false, false}}) {
            const auto *array = PLRJSONArray(*buckets, bucket.key);
            if (!array)
                continue;
            PLATFORM_TRY_ASSIGN(auto responses, importArray<PLRFormResponse>(*array, *context));
            for (const auto &response : responses) {
                // The portal never takes a completion back: a draft bucket that says otherwise was
                // read before the completion this side already saw accepted.
                if (bucket.completed || !response->isCompleted())
                    response->setCompleted(bucket.completed);
                response->setRequiresAction(bucket.requiresAction);
                // Asks the response rather than the bucket, so one that came as a draft but was
                // already completed here is cleaned up as well.
                if (response->isCompleted()) {
                    response->setLocalSubmissionStage(0);
                    // Finished at the portal (a lost completion reply, a killed run): nothing of
                    // its submission stays; the record's save removes its archive and folder.
                    if (auto record = response->object("uploadTask"))
                        context->deleteObject(record);
                }
                if (seen.insert(response.get()).second)
                    all.push_back(response);
            }
        }
        // The list is set as a whole: a response that none of the three buckets named is not in
        // it.
        setObjects("formResponses", all);
    }
    // Answers imported before this form's questions were known get their links now.
    if (!isStub()) {
        // The map is built once and shared by all responses, which saves a search through the
        // groups for every answer.
        const auto questions = questionsByID();
        for (const auto &response : formResponses())
            response->linkAnswersToQuestions(questions);
    }
    return {};
}

// Groups are searched in their stored order, and the first question with the role wins.
std::shared_ptr<PLRQuestion> PLRBugForm::questionWithRole(std::string_view role) const {
    for (const auto &group : questionGroups())
        if (auto q = group->questionWithRole(role))
            return q;
    return nullptr;
}

std::shared_ptr<PLRQuestionGroup>
PLRBugForm::questionGroupForQuestionID(std::optional<int64_t> questionID) const {
    // Without this check an empty ID would compare equal to that of a question which has no ID,
    // and its group would be returned.
    if (!questionID)
        return nullptr;
    for (const auto &group : questionGroups())
        for (const auto &q : group->questions())
            if (q->ID() == questionID)
                return group;
    return nullptr;
}

std::unordered_map<int64_t, std::shared_ptr<PLRQuestion>> PLRBugForm::questionsByID() const {
    // The first of each ID in group and question order, as questionForQuestionID looks.
    std::unordered_map<int64_t, std::shared_ptr<PLRQuestion>> byID;
    // Questions without an ID are left out, as nothing could look them up.
    for (const auto &group : questionGroups())
        for (const auto &question : group->questions())
            if (auto id = question->ID())
                byID.emplace(*id, question);
    return byID;
}

// Finds the group first and then searches it again for the question, so both lookups settle on the
// same group when an ID occurs twice.
std::shared_ptr<PLRQuestion> PLRBugForm::questionForQuestionID(std::optional<int64_t> questionID) const {
    auto group = questionGroupForQuestionID(questionID);
    if (!group)
        return nullptr;
    for (const auto &q : group->questions())
        if (q->ID() == questionID)
            return q;
    return nullptr;
}

// Matches the keyword against the values of the area question's choices and returns the title. The
// result is empty when the form has no such question, when it has no choices, or when none
// matches.
std::optional<std::string> PLRBugForm::issueAreaDisplayNameForKeyword(const platform::Value &keyword) const {
    auto area = questionWithRole(PLRRoleArea);
    if (!area)
        return std::nullopt;
    for (const auto &choice : area->choices().value_or(std::vector<PLRQuestionChoice>{}))
        if (choice.value() == std::optional<platform::Value>(keyword))
            return choice.title();
    return std::nullopt;
}

int64_t PLRBugForm::feedbackTypeRank() const { return feedbackTypeRow(feedbackType()).rank; }
// The English name in the row is the lookup key for the localized text, so changing it there also
// changes which translation is found.
std::string PLRBugForm::localizedFeedbackTypeName() const {
    return PLRLocalizedString(feedbackTypeRow(feedbackType()).name);
}
std::string PLRBugForm::localizedFeedbackTypeShortName() const {
    return PLRLocalizedString(feedbackTypeRow(feedbackType()).shortName);
}

// Builds one list of choices from the project's builds and gives it to each question that asks for
// the builds resolver. The list is made afresh each time, so repeated calls do not pile up
// entries. Without a project it holds just the placeholder.
void PLRBugForm::updateResolvableQuestions() {
    std::vector<std::shared_ptr<PLRBuild>> builds;
    if (auto p = project())
        builds = p->builds();
    // Builds without a seed date come first, then the dated ones from oldest to newest; ties keep
    // the project's order.
    std::stable_sort(builds.begin(), builds.end(), [](const auto &a, const auto &b) {
        auto x = a->seedDate(), y = b->seedDate();
        if (!x || !y)
            return !x && y.has_value();
        return *x < *y;
    });
    std::vector<PLRQuestionChoice> choices;
    // The placeholder is put in before the loop so that it heads the list. Its value is the number
    // -1, whereas a named build's value is its name as text.
    choices.emplace_back(PLRLocalizedString("BUILD_QUESTION_PLACEHOLDER"), platform::Value(-1));
    for (const auto &build : builds) {
        // A build without a name still gets an entry, with an empty title and no value.
        auto n = build->name();
        choices.emplace_back(n.value_or(""),
                             n ? std::optional<platform::Value>(platform::Value(*n)) : std::nullopt);
    }
    for (const auto &group : questionGroups())
        for (const auto &q : group->questions())
            if (q->resolver() == std::optional<std::string>(PLRBuildsResolver))
                q->setChoices(choices);
}

std::string PLRBugForm::description() const {
    return platform::format("%@ name=%@; active=%i; text=%@; %lu question groups", baseDescription(), name(),
                            active() ? 1 : 0, textValue("text"),
                            static_cast<unsigned long>(objectIDs("questionGroups").size()));
}

// Unlike the form's import, which keeps its groups when the key is absent, a missing "questions"
// array is treated as an empty one, so the group ends up without questions. If the import fails,
// the old questions stay but the title, text and sort order are already the new ones.
platform::Status PLRQuestionGroup::setPropertiesFromJSONObject(const platform::Value &json) {
    setValue("title", platform::Value(PLRJSONStringOrEmpty(json.find("title"))));
    setOptional(*this, "textAsHTML", PLRJSONText(json, "text"));
    setOptional(*this, "sortOrder", PLRJSONNumber(json, "sort_order"));
    const auto *array = PLRJSONArray(json, "questions");
    PLATFORM_TRY_ASSIGN(auto questions, importArray<PLRQuestion>(array ? *array : platform::Value::array(),
                                                                 *managedObjectContext()));
    // Sorted before storing, because the lookups by role and by ID take the first match in stored
    // order.
    sortBySortOrder(questions);
    setQuestions(questions);
    return {};
}

std::vector<std::shared_ptr<PLRQuestion>> PLRQuestionGroup::questions() const {
    return PLRObjectsAs<PLRQuestion>(objects("questions"));
}

void PLRQuestionGroup::setQuestions(const std::vector<std::shared_ptr<PLRQuestion>> &questions) {
    setObjects("questions", PLRAsObjects(questions));
}

std::shared_ptr<PLRQuestion> PLRQuestionGroup::questionWithRole(std::string_view role) const {
    // The right-hand side always holds a value, so a question without a role never matches, not
    // even when the role asked for is empty.
    for (const auto &q : questions())
        if (q->role() == std::optional<std::string>(std::string(role)))
            return q;
    return nullptr;
}

std::string PLRQuestionGroup::description() const {
    return platform::format("%@ title=%@; HTMLText=%@; %lu questions", baseDescription(), title(),
                            textValue("textAsHTML"),
                            static_cast<unsigned long>(objectIDs("questions").size()));
}
