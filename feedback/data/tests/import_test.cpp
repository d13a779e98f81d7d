// The JSON import: identifiers, find-or-create, fetch errors, the abstract setter, and a realistic
// project with its forms, questions, choices and responses.
#include "fixture.h"

#include <PlumoraData/announcement.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <Stratyx/testing.h>

#include <foundation/error.h>

#include <algorithm>

using plr_test::parse;

namespace {

class ImportTest : public plr_test::StoreFixture {
protected:
    // A failed count is recorded as a test failure and returned as 0, so a test that expects 0
    // cannot pass by way of a fetch error.
    size_t count(const std::string &entity) {
        auto n = context->countForFetchRequest(Stratyx::FetchRequest{entity});
        EXPECT_TRUE(n.ok());
        return n.ok() ? *n : 0;
    }
    // Returns null after a failed import. ASSERT macros return void and cannot be used in a
    // function with a result, so callers have to assert the pointer themselves before they use it.
    std::shared_ptr<PLRProject> importProject() {
        auto project = PLRManagedFeedbackObject::importObject<PLRProject>(
            plr_test::readFixture("project.json"), *context);
        EXPECT_TRUE(project.ok()) << (project.ok() ? "" : project.error().description());
        return project.ok() ? *project : nullptr;
    }
    // A fetch error, an unknown identifier and an object of another class all come back as null,
    // so a test that must tell them apart has to call the lookup itself.
    template <typename T> std::shared_ptr<T> find(int64_t id) {
        auto found = PLRConvenience::findFeedbackObjectWithEntityName(*context, T::entityName(), id);
        return found.ok() ? std::dynamic_pointer_cast<T>(*found) : nullptr;
    }
};

// Eight elements go in and only the first two carry an integer id. Both have id 1, so one build
// comes out, and its name is "B" from the later one. A string, a fraction, a boolean, null and a
// bare number are skipped without failing the import.
TEST_F(ImportTest, ArrayImportKeepsOnlyIntegerIdentifiersAndTheLaterDuplicate) {
    auto builds = PLRManagedFeedbackObject::importArray<PLRBuild>(
        parse(R"([{"id": 1, "build_number": "A"}, {"id": 1, "build_number": "B"}, {"build_number": "none"},
                  {"id": "2", "build_number": "text"}, {"id": 1.5}, {"id": true}, {"id": null}, 7])"),
        *context);
    ASSERT_TRUE(builds.ok());
    ASSERT_EQ(builds->size(), 1u);
    EXPECT_EQ((*builds)[0]->name(), std::optional<std::string>("B"));
    // The size of the returned list alone would not show a second object left in the context for
    // the duplicate id.
    EXPECT_EQ(count("Build"), 1u);
}

TEST_F(ImportTest, SingleImportWithoutIntegerIdCreatesNothing) {
    // The count after the loop covers all three inputs, so an object left behind by any one of
    // them shows up there.
    for (const char *json : {R"({"build_number": "A"})", R"({"id": "3"})", R"({"id": 2.5})"}) {
        auto build = PLRManagedFeedbackObject::importObject<PLRBuild>(parse(json), *context);
        ASSERT_FALSE(build.ok()) << json;
        EXPECT_TRUE(build.error().is(PLRImportErrorDomain, PLRImportMissingIdentifierError));
    }
    EXPECT_EQ(count("Build"), 0u);
}

TEST_F(ImportTest, BatchFindOrCreateInsertsOnlyTheMissing) {
    for (int64_t id : {1, 2})
        PLRConvenience::createFeedbackObjectWithEntityName(*context, "Build", id);
    // The save makes the later hasChanges check meaningful: without it the two builds created here
    // would still be pending changes.
    ASSERT_TRUE(context->save());
    auto all = PLRConvenience::feedbackObjectsWithEntityName(*context, "Build", {1, 2}, true);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 2u);
    EXPECT_FALSE(context->hasChanges()); // nothing inserted

    // Build 2 exists and 3 does not. The repeated 3 is inserted once, so the result has two
    // entries, 3 stands at index 1, and the total goes from 2 to 3.
    auto more = PLRConvenience::feedbackObjectsWithEntityName(*context, "Build", {2, 3, 3}, true);
    ASSERT_TRUE(more.ok());
    ASSERT_EQ(more->size(), 2u);
    EXPECT_EQ((*more)[1]->ID(), std::optional<int64_t>(3));
    EXPECT_EQ(count("Build"), 3u);

    // With false as the last argument a missing identifier is no error: the call succeeds with an
    // empty list.
    auto without = PLRConvenience::feedbackObjectsWithEntityName(*context, "Build", {4}, false);
    ASSERT_TRUE(without.ok());
    EXPECT_TRUE(without->empty());
}

// A lookup that fails is not the same as an object that is missing. Treating it as missing would
// insert a duplicate of a stored object, so both import paths must return the error and insert
// nothing.
TEST_F(ImportTest, FetchErrorAbortsBothImports) {
    auto faults = Stratyx::testkit::FaultInjector::attach(coordinator);
    faults->failNextFetch("Build", 10);
    auto one = PLRManagedFeedbackObject::importObject<PLRBuild>(parse(R"({"id": 1})"), *context);
    EXPECT_FALSE(one.ok());
    faults->failNextFetch("Build", 10);
    auto many = PLRManagedFeedbackObject::importArray<PLRBuild>(parse(R"([{"id": 1}, {"id": 2}])"), *context);
    EXPECT_FALSE(many.ok());
    EXPECT_EQ(count("Build"), 0u);
}

TEST_F(ImportTest, EntityWithoutImportRaisesItsClassName) {
    auto user = PLRConvenience::createFeedbackObjectWithEntityName(*context, "User", 1);
    try {
        (void)user->setPropertiesFromJSONObject(parse("{}"));
        // FAIL records the failure and returns; it does not throw, so the catch block below cannot
        // swallow it.
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.kind(), platform::kInternalInconsistencyException);
        // The message names the class, PLRUser, and not the entity "User" that was passed in.
        EXPECT_EQ(e.reason(), "setPropertiesFromJSONObject not implemented in PLRUser");
    }
}

TEST_F(ImportTest, ProjectFixtureImportsAndSaves) {
    auto project = importProject();
    ASSERT_TRUE(project);
    ASSERT_TRUE(context->save());
    EXPECT_EQ(project->name(), std::optional<std::string>("Seed Programme"));
    EXPECT_TRUE(project->isPublic());
    EXPECT_TRUE(project->isActive());
    // The fixture's builds are 8A1, 9A100 and 10A50. Compared character by character, '9' beats
    // both '8' and '1', so 9A100 wins, where a numeric comparison would pick 10A50.
    EXPECT_EQ(project->maxBuild(), "9A100"); // plain string order
    EXPECT_EQ(project->bugForms().size(), 3u);
    EXPECT_EQ(project->objects("formResponses").size(), 3u);
    EXPECT_EQ(project->objects("announcements").size(), 1u);
    EXPECT_EQ(project->objects("issueTypes").size(), 1u);
    EXPECT_EQ(project->objects("filePredicates").size(), 0u); // "technology" without the key
    auto area = project->issueAreaWithKeywordString("audio");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->displayName(), std::optional<std::string>("Audio & Sound"));
    EXPECT_EQ(project->thumbnailURL()->absoluteString(), "https://images.example.invalid/7.png");
    auto definition = find<PLRIssueDefinition>(51);
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->integerValue("issueAreaID"), std::optional<int64_t>(61)); // a decimal text
    auto announcement = find<PLRAnnouncement>(31);
    ASSERT_TRUE(announcement);
    EXPECT_TRUE(announcement->unread());
}

// Checks the queries on the freshly imported project first, then re-imports a nearly empty object
// into the same project. The second half depends on the state left by the first.
TEST_F(ImportTest, ProjectQueriesAndStartRules) {
    auto project = importProject();
    ASSERT_TRUE(project);
    EXPECT_TRUE(project->canStartBugforms());
    EXPECT_TRUE(project->activeBugFormWithType(0));
    EXPECT_FALSE(project->activeBugFormWithType(1));   // the ER form is inactive
    EXPECT_FALSE(project->canStartBugFormWithType(2)); // no localization form

    auto active = project->fetchedProperty("activeBugForms");
    ASSERT_TRUE(active.ok());
    // Three forms were imported, but only form 11 is in this list.
    ASSERT_EQ(active->size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<PLRBugForm>((*active)[0])->ID(), std::optional<int64_t>(11));
    auto surveys = project->fetchedProperty("surveys");
    ASSERT_TRUE(surveys.ok());
    ASSERT_EQ(surveys->size(), 1u);

    // A re-import: lower-case status, no builds' key, no "technology", no "forms".
    ASSERT_TRUE(project->setPropertiesFromJSONObject(parse(R"({"id": 7, "status": "active"})")).ok());
    // The status is compared with its case: "active" does not count as active.
    EXPECT_FALSE(project->isActive());
    EXPECT_FALSE(project->name());        // cleared
    EXPECT_TRUE(project->thumbnailURL()); // kept
    // A missing "forms" key leaves the related forms alone, while the missing name above was
    // cleared. Absent keys are therefore not handled alike for all properties.
    EXPECT_EQ(project->bugForms().size(), 3u);
    EXPECT_EQ(project->objects("issueTypes").size(), 1u);
    // The three forms are still attached, so having forms is not enough for this to be true.
    EXPECT_FALSE(project->canStartBugforms());
}

TEST_F(ImportTest, FormsGroupsAndQuestionsFollowSortOrderAndTables) {
    ASSERT_TRUE(importProject());
    auto form = find<PLRBugForm>(11);
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isStub());
    auto groups = form->questionGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->title(), std::optional<std::string>("First"));
    auto questions = groups[0]->questions();
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0]->ID(), std::optional<int64_t>(1001));
    EXPECT_EQ(questions[0]->answerType(), 0u);
    EXPECT_TRUE(questions[0]->isRequired());
    EXPECT_FALSE(questions[0]->placeholder()); // "" gives none
    EXPECT_EQ(questions[2]->answerType(), PLRAnswerTypeUnknown);
    EXPECT_TRUE(questions[2]->isConditional());
    // The conditions are compared as parsed JSON values, so spacing in the source text has no
    // influence.
    EXPECT_EQ(*questions[2]->conditions(), parse(R"([":title", ":==", "Crash"])"));

    // One role in two groups: the earlier group wins.
    EXPECT_EQ(form->questionWithRole(":area")->ID(), std::optional<int64_t>(1004));
    // Lookup by id still reaches question 1003, which the lookup by role passes over in favour of
    // 1004.
    EXPECT_EQ(form->questionForQuestionID(1003)->text(), std::optional<std::string>("Area again"));
    EXPECT_FALSE(form->questionForQuestionID(999));

    // Expected values for each form of the fixture. Type and rank are separate numbers: the survey
    // has type 3 but rank 4.
    struct Row {
        int64_t id;
        PLRFeedbackType type;
        int64_t rank;
        const char *name;
        PLRBugFormRole role;
    };
    for (const Row &row : {Row{11, 0, 0, "Bug Report", 0}, Row{12, 3, 4, "Survey", 1},
                           Row{13, 1, 1, "Enhancement Request", 0}}) {
        auto f = find<PLRBugForm>(row.id);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->feedbackType(), row.type);
        EXPECT_EQ(f->feedbackTypeRank(), row.rank);
        EXPECT_EQ(f->localizedFeedbackTypeName(), row.name);
        EXPECT_EQ(f->role(), row.role);
        EXPECT_EQ(f->isStub(), row.id != 11); // only form 11 came with its groups
    }
    // Text that names no type gives -1 and not an exception. "Profile" gives 4, a type that none
    // of the three fixture forms has.
    EXPECT_EQ(PLRBugForm::bugFormTypeFromString("bug"), -1);
    EXPECT_EQ(PLRBugForm::bugFormTypeFromString("Profile"), 4);
}

TEST_F(ImportTest, ChoicesFromStringsPairsAndPrompts) {
    ASSERT_TRUE(importProject());
    auto choices = find<PLRQuestion>(1004)->choices();
    ASSERT_TRUE(choices);
    ASSERT_EQ(choices->size(), 4u); // 5 and the three-entry array are skipped
    EXPECT_EQ((*choices)[0], PLRQuestionChoice("Wi-Fi", platform::Value("Wi-Fi")));
    EXPECT_EQ((*choices)[1], PLRQuestionChoice("Other", std::nullopt));
    EXPECT_TRUE((*choices)[2].isPrompt());
    EXPECT_TRUE((*choices)[3].isPrompt());
    // A choice that holds a real value is not a prompt, even when that value is not a string.
    EXPECT_FALSE(PLRQuestionChoice("One", platform::Value(1)).isPrompt());
    auto form = find<PLRBugForm>(11);
    // The keyword is looked up as a JSON value and the display name is returned. An unknown
    // keyword gives no name; it is not echoed back.
    EXPECT_EQ(form->issueAreaDisplayNameForKeyword(platform::Value("Wi-Fi")),
              std::optional<std::string>("Wi-Fi"));
    EXPECT_FALSE(form->issueAreaDisplayNameForKeyword(platform::Value("nowhere")));
}

TEST_F(ImportTest, BuildQuestionsGetThePromptThenBuildsBySeedDate) {
    ASSERT_TRUE(importProject());
    auto form = find<PLRBugForm>(11);
    // Has to run before the choices of question 1002 are read, because it is the step that fills
    // in the prompt and the project's builds.
    form->updateResolvableQuestions();
    auto choices = find<PLRQuestion>(1002)->choices();
    ASSERT_TRUE(choices);
    std::vector<std::string> titles;
    for (const auto &c : *choices)
        titles.push_back(c.title());
    // The order tells seed dates from names: sorted as plain strings, 10A50 would come before 8A1.
    EXPECT_EQ(titles, (std::vector<std::string>{"BUILD_QUESTION_PLACEHOLDER", "8A1", "9A100", "10A50"}));
    EXPECT_TRUE((*choices)[0].isPrompt());
    // Other questions keep the portal's choices.
    EXPECT_EQ(find<PLRQuestion>(1003)->choices()->size(), 2u);
    // Choices survive a save and a fresh read.
    ASSERT_TRUE(context->save());
    // A second context on the same coordinator starts without the first one's objects, so the
    // question is read from the store and not taken from memory.
    auto again = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::MainQueue);
    again->setPersistentStoreCoordinator(coordinator);
    auto found = PLRConvenience::findFeedbackObjectWithEntityName(*again, "Question", 1002);
    ASSERT_TRUE(found.ok() && *found);
    EXPECT_EQ(std::static_pointer_cast<PLRQuestion>(*found)->choices(), choices);
}

// All imports here act on one form with id 5. Each step relies on the date and the stub flag left
// by the step before, so the steps cannot be reordered.
TEST_F(ImportTest, StubRuleOfForms) {
    auto form = PLRManagedFeedbackObject::importObject<PLRBugForm>(parse(R"({"id": 5})"), *context);
    ASSERT_TRUE(form.ok());
    EXPECT_TRUE((*form)->isStub()); // no groups, no dates
    // An empty question_groups array still counts as groups received: the form stops being a stub
    // although it has no groups.
    ASSERT_TRUE((*form)
                    ->setPropertiesFromJSONObject(
                        parse(R"({"id": 5, "question_groups": [], "updated_at": "2026-01-01T00:00:00Z"})"))
                    .ok());
    EXPECT_FALSE((*form)->isStub());
    EXPECT_TRUE((*form)->questionGroups().empty());
    ASSERT_TRUE((*form)
                    ->setPropertiesFromJSONObject(parse(R"({"id": 5, "updated_at": "2026-01-01T00:00:00Z"})"))
                    .ok());
    EXPECT_FALSE((*form)->isStub()); // the same date keeps the flag
    // The date moves from January to February and no groups come along, so the groups held are out
    // of date and the form is a stub again.
    ASSERT_TRUE((*form)
                    ->setPropertiesFromJSONObject(parse(R"({"id": 5, "updated_at": "2026-02-01T00:00:00Z"})"))
                    .ok());
    EXPECT_TRUE((*form)->isStub()); // a newer date
}

TEST_F(ImportTest, ResponseBucketsSetFlagsAndStage) {
    ASSERT_TRUE(importProject());
    struct Row {
        int64_t id;
        bool completed;
        bool requiresAction;
    };
    for (const Row &row : {Row{501, true, true}, Row{502, true, false}, Row{503, false, false}}) {
        auto r = find<PLRFormResponse>(row.id);
        ASSERT_TRUE(r) << row.id;
        EXPECT_EQ(r->isCompleted(), row.completed) << row.id;
        EXPECT_EQ(r->requiresAction(), row.requiresAction) << row.id;
        // Unread is expected only where both flags are set: true for 501, false for 502 and 503.
        EXPECT_EQ(r->unread(), row.completed && row.requiresAction) << row.id;
        EXPECT_EQ(r->bugForm()->ID(), std::optional<int64_t>(11));
    }
    auto pending = find<PLRFormResponse>(501);
    // Sets a stage other than 0 so that the reset by the next import can be seen.
    pending->setLocalSubmissionStage(3);
    auto form = find<PLRBugForm>(11);
    // Response 501 now arrives in the "complete" bucket, which clears its need for action and its
    // local stage.
    ASSERT_TRUE(form->setPropertiesFromJSONObject(
                        parse(R"({"id": 11, "form_responses": {"complete": [{"id": 501}]}})"))
                    .ok());
    EXPECT_EQ(pending->localSubmissionStage(), 0u);
    EXPECT_FALSE(pending->requiresAction());
    // The imported buckets replace the form's responses: all three belonged to form 11, and only
    // 501 was sent this time.
    EXPECT_EQ(form->formResponses().size(), 1u);
}

TEST_F(ImportTest, ReimportWithoutConditionsDropsThem) {
    ASSERT_TRUE(importProject());
    auto question = find<PLRQuestion>(1004);
    ASSERT_TRUE(question->isConditional());
    // Conditions that cannot be parsed do not fail the import. The old conditions are dropped and
    // the question becomes unconditional.
    ASSERT_TRUE(
        question->setPropertiesFromJSONObject(parse(R"({"id": 1004, "conditions": "not json"})")).ok());
    EXPECT_FALSE(question->isConditional());
    EXPECT_FALSE(question->conditions());
    // The older pair of keys, a question id and a value, makes a question conditional without any
    // "conditions" entry.
    ASSERT_TRUE(
        question
            ->setPropertiesFromJSONObject(parse(
                R"({"id": 1004, "conditional_question_id": 1001, "conditional_question_value": "yes"})"))
            .ok());
    EXPECT_TRUE(question->isConditional());
    EXPECT_EQ(question->conditionQuestionID(), std::optional<int64_t>(1001));
    EXPECT_EQ(question->conditionValue(), std::optional<platform::Value>(platform::Value("yes")));
    EXPECT_FALSE(question->choices()); // no "choice_set"
}

// A "name" fills in only a build that has no name yet. A missing build_number leaves the name as
// it is, while an explicit null removes it.
TEST_F(ImportTest, BuildNameRules) {
    auto build =
        PLRManagedFeedbackObject::importObject<PLRBuild>(parse(R"({"id": 1, "name": "Named"})"), *context);
    ASSERT_TRUE(build.ok());
    ASSERT_TRUE((*build)->setPropertiesFromJSONObject(parse(R"({"id": 1, "name": "Other"})")).ok());
    EXPECT_EQ((*build)->name(), std::optional<std::string>("Named")); // kept
    ASSERT_TRUE((*build)->setPropertiesFromJSONObject(parse(R"({"id": 1, "build_number": null})")).ok());
    EXPECT_FALSE((*build)->name());
}

} // namespace
