// The feedback store's model (see model.h). Delete rules: a response owns its answers and upload
// record, a form its groups, a group its questions; every other relationship nullifies.
#include <PlumoraData/announcement.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/model.h>
#include <PlumoraData/project.h>
#include <PlumoraData/upload_task.h>

namespace PLRFeedbackModel {

namespace {

using Stratyx::AttributeType;
using Stratyx::DeleteRule;
using Stratyx::EntityDescription;
using Stratyx::RelationshipDescription;

// Describes the feedback store's entities in code and opens the SQLite store with them. make
// builds the model in three parts, catalogue, forms and responses, and openStore hands it to a
// coordinator. entity ties a description to the C++ class whose objects its factory creates, and
// the small helpers fill in the relationship flags. Entities refer to each other by name strings,
// so an entity or inverse must be spelled the same on both sides.
template <typename T> EntityDescription entity() {
    EntityDescription e(T::entityName());
    e.setObjectFactory([] { return std::make_shared<T>(); });
    return e;
}

// Adds the remoteID that all entities here but the upload record carry; formsWithRole sorts by it.
template <typename T> EntityDescription feedbackEntity() {
    EntityDescription e = entity<T>();
    e.addAttribute("remoteID", AttributeType::Integer64);
    return e;
}

// A to-one link made here always nullifies; one that owns its target has to be written out in
// full, as uploadTask is.
RelationshipDescription toOne(std::string name, std::string destination, std::string inverse) {
    return {std::move(name), std::move(destination), std::move(inverse), false, false, DeleteRule::Nullify};
}
// The defaults give an unordered link that owns nothing. Cascade has to be asked for, so a rule
// left out keeps the rows at the far end rather than deleting them.
RelationshipDescription toMany(std::string name, std::string destination, std::string inverse,
                               DeleteRule rule = DeleteRule::Nullify, bool ordered = false) {
    return {std::move(name), std::move(destination), std::move(inverse), true, ordered, rule};
}

void addCatalogue(Stratyx::ManagedObjectModel &model) {
    auto user = feedbackEntity<PLRUser>();
    // Both ends are to-many, so one user can have several projects and a project several users;
    // each end names the other as its inverse.
    user.addAttribute("username", AttributeType::String)
        .addRelationship(toMany("projects", "Project", "users"));
    model.addEntity(user);

    auto project = feedbackEntity<PLRProject>();
    // BugForm and FormResponse are named here before addForms and addResponses add them; the links
    // hold just their names. All of these links nullify: deleting a project leaves its builds,
    // forms and responses in the store without a project.
    project.addAttribute("name", AttributeType::String)
        .addAttribute("status", AttributeType::String)
        .addAttribute("is_public", AttributeType::Boolean)
        .addAttribute("buildPrefix", AttributeType::String)
        .addAttribute("thumbnailURL", AttributeType::String)
        .addRelationship(toMany("builds", "Build", "project"))
        .addRelationship(toMany("bugForms", "BugForm", "project"))
        .addRelationship(toMany("formResponses", "FormResponse", "project"))
        .addRelationship(toMany("announcements", "Announcement", "project"))
        .addRelationship(toMany("issueTypes", "IssueType", "project"))
        .addRelationship(toMany("issueDefinitions", "IssueDefinition", "project"))
        .addRelationship(toMany("filePredicates", "FilePredicate", "project"))
        .addRelationship(toMany("issueAreas", "IssueArea", "project"))
        .addRelationship(toMany("users", "User", "projects"));
    // Builds the request for a fetched property, with FETCH_SOURCE standing for the project being
    // read. Such a list is found by query and has no inverse to maintain; it depends on each
    // form's project, active and role values.
    auto formsWithRole = [](int64_t role) {
        Stratyx::FetchRequest r{"BugForm"};
        r.predicate = Stratyx::allOf({Stratyx::eq("project", Stratyx::var("FETCH_SOURCE")),
                                      Stratyx::eq("active", true), Stratyx::eq("role", role)});
        r.sortDescriptors = {{"remoteID", true}};
        return r;
    };
    // Say a project has active forms 7 and 3 with role 0, active form 5 with role 1, and inactive
    // form 2 with role 0. activeBugForms then gives 3, 7 and surveys gives 5.
    project.addFetchedProperty({"activeBugForms", {}, formsWithRole(0)});
    project.addFetchedProperty({"surveys", {}, formsWithRole(1)});
    model.addEntity(project);

    auto build = feedbackEntity<PLRBuild>();
    build.addAttribute("name", AttributeType::String)
        .addAttribute("seedDate", AttributeType::Date)
        .addRelationship(toOne("project", "Project", "builds"));
    model.addEntity(build);

    auto issueType = feedbackEntity<PLRIssueType>();
    issueType.addAttribute("displayName", AttributeType::String)
        .addRelationship(toOne("project", "Project", "issueTypes"));
    model.addEntity(issueType);

    auto area = feedbackEntity<PLRIssueArea>();
    area.addAttribute("keywordString", AttributeType::String)
        .addAttribute("displayName", AttributeType::String)
        .addRelationship(toOne("project", "Project", "issueAreas"));
    model.addEntity(area);

    auto definition = feedbackEntity<PLRIssueDefinition>();
    // issueTypeID and issueAreaID are plain numbers, not relationships, so no delete rule clears
    // them when a type or area goes away.
    definition.addAttribute("issueTypeID", AttributeType::Integer64)
        .addAttribute("issueAreaID", AttributeType::Integer64)
        .addRelationship(toMany("fileRequirements", "FileRequirement", "issueDefinitions"))
        .addRelationship(toOne("project", "Project", "issueDefinitions"));
    model.addEntity(definition);

    auto requirement = feedbackEntity<PLRFileRequirement>();
    // Requirements are shared: several definitions and several predicates can point at one, so
    // deleting any of those must leave the requirement in place, which the nullify default does.
    requirement.addAttribute("name", AttributeType::String)
        .addAttribute("operationName", AttributeType::String)
        .addAttribute("velomarOperationName", AttributeType::String)
        .addAttribute("instructionsAsHTML", AttributeType::String)
        .addAttribute("regularExpressionPattern", AttributeType::String)
        .addRelationship(toMany("issueDefinitions", "IssueDefinition", "fileRequirements"))
        .addRelationship(toMany("filePredicates", "FilePredicate", "matchers"));
    model.addEntity(requirement);

    auto predicate = feedbackEntity<PLRFilePredicate>();
    predicate.addAttribute("alwaysRequired", AttributeType::Boolean)
        .addRelationship(toMany("conditions", "FilePredicateCondition", "filePredicate"))
        .addRelationship(toMany("matchers", "FileRequirement", "filePredicates"))
        .addRelationship(toOne("project", "Project", "filePredicates"));
    model.addEntity(predicate);

    auto condition = feedbackEntity<PLRFilePredicateCondition>();
    condition.addAttribute("questiontat", AttributeType::String)
        .addAttribute("questionvalue", AttributeType::String)
        .addRelationship(toOne("filePredicate", "FilePredicate", "conditions"));
    model.addEntity(condition);

    auto announcement = feedbackEntity<PLRAnnouncement>();
    // softDeleted is an ordinary attribute: setting it does not remove the row, so a fetch that
    // should leave such rows out has to test it.
    announcement.addAttribute("title", AttributeType::String)
        .addAttribute("body", AttributeType::String)
        .addAttribute("type", AttributeType::String)
        .addAttribute("createdAt", AttributeType::Date)
        .addAttribute("unread", AttributeType::Boolean)
        .addAttribute("softDeleted", AttributeType::Boolean)
        .addRelationship(toOne("project", "Project", "announcements"));
    model.addEntity(announcement);
}

void addForms(Stratyx::ManagedObjectModel &model) {
    auto form = feedbackEntity<PLRBugForm>();
    // Deleting a form deletes its groups and, through them, their questions. Answers to those
    // questions and responses to the form stay, with question and bugForm emptied.
    form.addAttribute("name", AttributeType::String)
        .addAttribute("active", AttributeType::Boolean)
        .addAttribute("text", AttributeType::String)
        .addAttribute("feedbackType", AttributeType::Integer64)
        .addAttribute("role", AttributeType::Integer64)
        .addAttribute("repeatPer", AttributeType::String)
        .addAttribute("shouldRepeat", AttributeType::Boolean)
        .addAttribute("updatedAt", AttributeType::Date)
        .addAttribute("isStub", AttributeType::Boolean)
        .addRelationship(toMany("questionGroups", "QuestionGroup", "bugForm", DeleteRule::Cascade, true))
        .addRelationship(toOne("project", "Project", "bugForms"))
        .addRelationship(toMany("formResponses", "FormResponse", "bugForm"));
    model.addEntity(form);

    auto group = feedbackEntity<PLRQuestionGroup>();
    // The questions relationship is ordered in its own right. sortOrder is a separate number, and
    // nothing in the model keeps the two in step.
    group.addAttribute("title", AttributeType::String)
        .addAttribute("textAsHTML", AttributeType::String)
        .addAttribute("sortOrder", AttributeType::Double)
        .addRelationship(toMany("questions", "Question", "questionGroup", DeleteRule::Cascade, true))
        .addRelationship(toOne("bugForm", "BugForm", "questionGroups"));
    model.addEntity(group);

    auto question = feedbackEntity<PLRQuestion>();
    question.addAttribute("text", AttributeType::String)
        .addAttribute("role", AttributeType::String)
        .addAttribute("placeholder", AttributeType::String)
        .addAttribute("answerType", AttributeType::Integer64)
        .addAttribute("required", AttributeType::Boolean)
        .addAttribute("visible", AttributeType::Boolean)
        .addAttribute("sortOrder", AttributeType::Double)
        .addAttribute("resolver", AttributeType::String)
        .addAttribute("choices", AttributeType::Archived)
        .addAttribute("conditional", AttributeType::Boolean)
        .addAttribute("conditions", AttributeType::Archived)
        .addAttribute("conditionQuestionID", AttributeType::Integer64)
        .addAttribute("conditionValue", AttributeType::Archived)
        .addAttribute("targetUserAgent", AttributeType::String)
        .addAttribute("userAgentPopulate", AttributeType::String)
        .addRelationship(toOne("questionGroup", "QuestionGroup", "questions"))
        .addRelationship(toMany("answers", "Answer", "question"));
    model.addEntity(question);
}

void addResponses(Stratyx::ManagedObjectModel &model) {
    // Deleting a response takes its answers and upload record with it, while the form and project
    // stay and just lose the link.
    auto response = feedbackEntity<PLRFormResponse>();
    // The dependent keys below name what each computed property is read from, so its observers
    // hear of changes. New values on an answer change its value, which reaches titleAnswer.value
    // and then title; completed reaches unread through shouldAppearInInbox in the same way. A
    // getter that starts to read another property needs that property added here, or its observers
    // miss the change.
    response.addAttribute("completed", AttributeType::Boolean)
        .addAttribute("requiresAction", AttributeType::Boolean)
        .addAttribute("createdAt", AttributeType::Date)
        .addAttribute("updatedAt", AttributeType::Date)
        .addAttribute("buildString", AttributeType::String)
        .addAttribute("remote", AttributeType::Boolean)
        .addAttribute("isStub", AttributeType::Boolean)
        .addAttribute("localSubmissionStage", AttributeType::Integer64)
        .addAttribute("feedbackID", AttributeType::Integer64)
        .addAttribute("extractedTitle", AttributeType::String)
        .addAttribute("extractedProblemDescription", AttributeType::String)
        .addAttribute("extractedIssueArea", AttributeType::String)
        .addAttribute("extractedIssueType", AttributeType::String)
        .addAttribute("extractedFollowupCount", AttributeType::Integer64)
        .addAttribute("largeFilePrefix", AttributeType::String)
        .addRelationship(toMany("answers", "Answer", "formResponse", DeleteRule::Cascade))
        .addRelationship(toOne("bugForm", "BugForm", "formResponses"))
        .addRelationship(toOne("project", "Project", "formResponses"))
        .addRelationship({"uploadTask", "UploadTask", "formResponse", false, false, DeleteRule::Cascade})
        .addDependentKey("titleAnswer", {"answers"})
        .addDependentKey("title", {"titleAnswer.value", "extractedTitle"})
        .addDependentKey("problemDescriptionAnswer", {"answers"})
        .addDependentKey("problemDescription",
                         {"problemDescriptionAnswer.value", "extractedProblemDescription"})
        .addDependentKey("issueTypeAnswer", {"answers"})
        .addDependentKey("issueType", {"issueTypeAnswer.value", "extractedIssueType"})
        .addDependentKey("issueAreaAnswer", {"answers"})
        .addDependentKey("issueArea", {"issueAreaAnswer.value", "extractedIssueArea"})
        .addDependentKey("issueAreaDisplay", {"issueArea"})
        .addDependentKey("mailboxSortDate", {"updatedAt", "createdAt"})
        .addDependentKey("shouldAppearInInbox", {"completed", "requiresAction"})
        .addDependentKey("unread", {"shouldAppearInInbox"});
    model.addEntity(response);

    auto answer = feedbackEntity<PLRAnswer>();
    // questionID stays on the answer when its question is deleted and the question link is
    // emptied, so the number is still there to link the answer again.
    answer.addAttribute("questionID", AttributeType::Integer64)
        .addAttribute("values", AttributeType::Archived)
        .addAttribute("optedOut", AttributeType::Boolean)
        .addAttribute("resolved", AttributeType::Boolean)
        .addRelationship(toOne("formResponse", "FormResponse", "answers"))
        .addRelationship(toOne("question", "Question", "answers"))
        .addDependentKey("value", {"values"});
    model.addEntity(answer);

    // Made with entity and not feedbackEntity, so it has no remoteID. Deleting the record just
    // empties uploadTask on the response; the cascade runs from response to record alone.
    auto upload = entity<PLRUploadTask>();
    upload.addAttribute("taskIdentifier", AttributeType::Integer64)
        .addAttribute("fileURL", AttributeType::String)
        .addAttribute("bytesUploaded", AttributeType::Integer64)
        .addAttribute("bytesToUpload", AttributeType::Integer64)
        .addAttribute("taskState", AttributeType::Integer64)
        .addRelationship(toOne("formResponse", "FormResponse", "uploadTask"));
    model.addEntity(upload);

    // An answer's question link, which the imports keep on the question of its questionID.
    Stratyx::FetchRequest answersWithRole{"Answer"};
    // The role comes from the userInfo of the fetched property that uses the template, so one
    // template can serve different roles. The test goes through the question link, so an answer
    // without a question has no role to match.
    answersWithRole.predicate =
        Stratyx::allOf({Stratyx::eq("formResponse", Stratyx::var("FETCH_SOURCE")),
                        Stratyx::eq("question.role", Stratyx::var("FETCHED_PROPERTY.userInfo.role"))});
    model.setFetchRequestTemplate("AnswersWithRole", answersWithRole);
}

} // namespace

Stratyx::ManagedObjectModel make() {
    Stratyx::ManagedObjectModel model;
    addCatalogue(model);
    addForms(model);
    addResponses(model);
    return model;
}

platform::Result<std::shared_ptr<Stratyx::PersistentStoreCoordinator>> openStore(const std::string &path) {
    auto coordinator = Stratyx::PersistentStoreCoordinator::make(make());
    // A failure to add the store ends the call with that error, so the caller gets no coordinator
    // without a store behind it.
    PLATFORM_TRY(coordinator->addSQLiteStore(path));
    return coordinator;
}

} // namespace PLRFeedbackModel
