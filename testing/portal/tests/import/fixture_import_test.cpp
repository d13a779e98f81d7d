// The shipped fixtures, as the routes serve them before any change, import into the feedback store with every
// variant the data layer must meet: three project states, all widgets and roles, a build question,
// both kinds of conditions, file requirements, announcements and surveys, responses in every bucket.
#include <testing/portal/portal_standin.h>

#include <PlumoraData/announcement.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>
#include <PlumoraData/testing/store_fixture.h>

#include <set>

namespace {

using testing_portal::FixtureSet;

// Imports the standard fixtures into a feedback store and fails when a variant the data layer
// relies on is lost. The project summaries go in first, then the full details of projects 101, 102
// and 103 through importDetails into the same context. The rest reads the objects of project 101:
// variants are collected over all its forms and compared afterwards, so the order of forms and
// questions does not matter. A save at the end covers everything imported.
class FixtureImport : public plr_test::StoreFixture {
protected:
    // Returns null after a failed import, so callers must assert on the result before using it.
    // The failure is reported with EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    std::shared_ptr<PLRProject> importDetails(int64_t id) {
        auto project = PLRManagedFeedbackObject::importObject<PLRProject>(*fixtures.project(id), *context);
        EXPECT_TRUE(project.ok()) << (project.ok() ? "" : project.error().description());
        return project.ok() ? *project : nullptr;
    }

    FixtureSet fixtures = FixtureSet::standard();
};

TEST_F(FixtureImport, ProjectsListAndDetailsImportWithEveryVariant) {
    platform::Value list = platform::Value::array();
    // The list is made of summaries, not of the stored details, so the import also has to cope
    // with projects that lack questions and announcements.
    for (const auto &[id, details] : fixtures.projects)
        list.append(FixtureSet::summaryOf(details));
    auto summaries = PLRManagedFeedbackObject::importArray<PLRProject>(list, *context);
    ASSERT_TRUE(summaries.ok()) << summaries.error().description();
    std::set<std::string> statuses;
    for (const auto &p : *summaries)
        statuses.insert(p->textValue("status").value_or(""));
    EXPECT_EQ(statuses, (std::set<std::string>{"Active", "Closed", "Inactive"}));

    // These IDs already came in with the summaries, so the details are imported over projects the
    // context knows.
    auto project = importDetails(101);
    ASSERT_TRUE(project);
    ASSERT_TRUE(importDetails(102));
    ASSERT_TRUE(importDetails(103));
    EXPECT_EQ(project->builds().size(), 2u);

    std::set<PLRAnswerType> widgets;
    std::set<std::string> roles;
    std::set<PLRFeedbackType> types;
    bool buildQuestion = false, conditionExpression = false, conditionQuestion = false, survey = false;
    std::shared_ptr<PLRBugForm> bug;
    for (const auto &form : project->bugForms()) {
        types.insert(form->feedbackType());
        // A form counts as a survey when its role is 1; one such form is enough.
        survey = survey || form->role() == 1;
        if (form->ID() == 201)
            bug = form;
        for (const auto &group : form->questionGroups())
            for (const auto &q : group->questions()) {
                widgets.insert(q->answerType());
                // The role is optional, and questions without one add nothing to the set.
                if (q->role())
                    roles.insert(*q->role());
                buildQuestion =
                    buildQuestion || q->resolver() == "VantropeFeedback::Resolver::BuildsForProject";
                // A question can be conditional through an expression or through another
                // question's ID. The two are tracked apart, so that losing one kind is not hidden
                // by the other.
                conditionExpression = conditionExpression || (q->isConditional() && q->value("conditions"));
                conditionQuestion =
                    conditionQuestion || (q->isConditional() && q->value("conditionQuestionID"));
            }
    }
    // The answer types must match exactly, so an additional type fails too, whereas the roles and
    // feedback types below only have to be present.
    EXPECT_EQ(widgets, (std::set<PLRAnswerType>{0, 1, 2, 3, 4, 5}));
    for (const char *role :
         {":title", ":description", ":area", ":type", ":required_file_zone", ":why_opt_out"})
        EXPECT_TRUE(roles.count(role)) << role;
    EXPECT_TRUE(types.count(0) && types.count(1) && types.count(2));
    EXPECT_TRUE(buildQuestion);
    EXPECT_TRUE(conditionExpression);
    EXPECT_TRUE(conditionQuestion);
    EXPECT_TRUE(survey);

    // Responses: one per bucket, placed by the bucket's flags.
    ASSERT_TRUE(bug);
    // Each pair is (completed, requires action). The two are independent: 5002 is completed and
    // still requires action, while 5003 is completed and needs nothing more. A response without an
    // ID would appear under key 0 and fail the comparison.
    std::map<int64_t, std::pair<bool, bool>> flags;
    for (const auto &r : bug->formResponses())
        flags[r->ID().value_or(0)] = {r->isCompleted(), r->requiresAction()};
    EXPECT_EQ(flags, (std::map<int64_t, std::pair<bool, bool>>{
                         {5001, {false, false}}, {5002, {true, true}}, {5003, {true, false}}}));

    // The draft answers area "wifi": the Wi-Fi predicate and the always-required one apply, each
    // naming its diagnostic extension and a pattern that compiles.
    std::shared_ptr<PLRFormResponse> draft;
    for (const auto &r : bug->formResponses())
        if (r->ID() == 5001)
            draft = r;
    ASSERT_TRUE(draft);
    std::set<std::string> extensions;
    for (const auto &requirement : draft->fileRequirements()) {
        // A requirement without an operation name adds an empty string, which makes the comparison
        // below fail instead of passing unnoticed.
        extensions.insert(requirement->textValue("velomarOperationName").value_or(""));
        EXPECT_TRUE(requirement->regularExpression()) << requirement->name().value_or("");
    }
    EXPECT_EQ(extensions,
              (std::set<std::string>{"com.corvane.sondex.wifi", "com.corvane.sondex.sysdiagnose"}));

    // Announcements: "acknowledged?" false is the only unread one.
    std::map<int64_t, bool> unread;
    auto announcements = context->executeFetchRequest(Stratyx::FetchRequest{PLRAnnouncement::entityName()});
    ASSERT_TRUE(announcements.ok());
    for (const auto &object : *announcements)
        if (auto a = std::dynamic_pointer_cast<PLRAnnouncement>(object))
            unread[a->ID().value_or(0)] = a->unread();
    EXPECT_EQ(unread, (std::map<int64_t, bool>{{701, false}, {702, true}, {703, false}}));
    platform::Error error;
    // Saving comes last, to show that the store accepts the whole set of imported objects and not
    // merely that they could be built.
    EXPECT_TRUE(context->save(&error)) << error.description();
}

} // namespace
