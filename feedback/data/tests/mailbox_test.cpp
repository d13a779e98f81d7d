// Mailboxes and their items: membership and counts per mailbox, the combined inbox's order,
// announcements' and surveys' mailbox answers, and whether a survey may be taken.
#include "fixture.h"

#include <PlumoraData/announcement.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/inbox.h>
#include <PlumoraData/project.h>

#include <Stratyx/testing.h>
#include <foundation/user_defaults.h>
#include <testing/log_capture.h>
#include <testing/virtual_clock.h>

using plr_test::parse;

namespace {

// Imports one small project into the store before each test and checks what the mailboxes list,
// count and display for it. SetUp turns this text into stored objects; the tests fetch them by the
// ids written here, change them or add responses, and then ask an inbox for its items and unread
// count. The inbox gets the project with each call, so a query reflects the objects as they stand
// then. Ids are grouped by kind (21 to 23 surveys, 31 to 34 announcements, 501 to 504 draft
// responses), so a wrong list of ids shows which kind is out of place.
constexpr const char *kProject = R"({
  "id": 1, "project_name": "Mail",
  "forms": [
    {"id": 11, "name": "Bug", "is_active": 1, "form_role": "Issue",
     "form_responses": {"draft": [{"id": 501}, {"id": 502}, {"id": 503}, {"id": 504}]}},
    {"id": 21, "name": "Survey A", "is_active": 1, "form_role": "Survey", "updated_at": "2025-12-31T00:00:00Z",
     "text": "<p>Tell us</p>"},
    {"id": 22, "name": "", "is_active": 1, "form_role": "Survey", "updated_at": "2025-12-30T00:00:00Z"},
    {"id": 23, "name": "Hidden", "is_active": 0, "form_role": "Survey"}
  ],
  "announcements": [
    {"id": 31, "title": "Today", "acknowledged?": false},
    {"id": 32, "title": "", "acknowledged?": true, "created_at": "2025-01-01T00:00:00Z"},
    {"id": 33, "acknowledged?": null, "created_at": "2025-06-01T00:00:00Z"},
    {"id": 34, "title": "Old news", "created_at": "2024-01-01T00:00:00Z"}
  ]
})";

class MailboxTest : public plr_test::StoreFixture {
protected:
    // Announcement 31 has no created_at and is dated by the time of import. The virtual clock
    // makes that time a known value, which AnnouncementMailboxAnswers compares for equality.
    MailboxTest() : StoreFixture(testing_support::ClockMode::Virtual) {}
    void SetUp() override {
        StoreFixture::SetUp();
        // AFailedFetchListsNothingAndCountsZero looks for a logged message, so the level is set
        // here instead of being left to the process's defaults.
        platform::UserDefaults::standard().setInteger(PLRLogLevelKey, 4);
        auto project = PLRManagedFeedbackObject::importObject<PLRProject>(parse(kProject), *context);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use project_
        // without a null check.
        ASSERT_TRUE(project.ok());
        project_ = *project;
    }
    // The defaults are shared by the process, so both keys are removed here, where it also happens
    // after a test that stopped at an ASSERT. The project is released before the base fixture
    // takes down what it set up.
    void TearDown() override {
        platform::UserDefaults::standard().removeObject(PLRLogLevelKey);
        platform::UserDefaults::standard().removeObject(PLRBuildOverrideKey);
        project_.reset();
        StoreFixture::TearDown();
    }
    // Gives null both when the lookup fails and when the object found is not a T. Callers that
    // dereference the result directly rely on the id being in kProject with that type.
    template <typename T> std::shared_ptr<T> find(int64_t id) {
        auto found = PLRConvenience::findFeedbackObjectWithEntityName(*context, T::entityName(), id);
        return found.ok() ? std::dynamic_pointer_cast<T>(*found) : nullptr;
    }
    // An item without an ID becomes -1, which no expected list contains, so it shows up as a
    // mismatch instead of being dropped.
    static std::vector<int64_t> ids(const std::vector<PLRMailboxItem> &items) {
        std::vector<int64_t> out;
        for (const auto &item : items)
            out.push_back(item->ID().value_or(-1));
        return out;
    }
    // Creates a response and links it to the form and to the fixture's project. The link to the
    // form is what lets a PLRSurvey built from the form alone find this response.
    std::shared_ptr<PLRFormResponse> addResponse(int64_t id, const std::shared_ptr<PLRBugForm> &form,
                                                 bool completed) {
        auto response = std::static_pointer_cast<PLRFormResponse>(
            PLRConvenience::createFeedbackObjectWithEntityName(*context, PLRFormResponse::entityName(), id));
        response->setObject("bugForm", form);
        response->setObject("project", project_);
        response->setCompleted(completed);
        return response;
    }

    std::shared_ptr<PLRProject> project_;
    // Both keys descend. The ID settles equal dates, so the tests can expect one exact list.
    const std::vector<Stratyx::SortDescriptor> byDateThenID_{{"mailboxSortDate", false}, {"ID", false}};
};

TEST_F(MailboxTest, MembershipByStageCompletedAndRequiresAction) {
    struct Row {
        bool completed, requiresAction;
        uint64_t stage;
        bool drafts, submitted, outbox;
    };
    // Stages 1 and 4 put the response in the outbox, while 6 and 7 keep it out of all three boxes.
    // The boxes can overlap: completed at stage 1 is expected in submitted and outbox at once. An
    // uncompleted response at stage 4 is no longer a draft.
    const Row rows[] = {
        {false, false, 0, true, false, false},  {true, false, 0, false, true, false},
        {true, true, 0, false, false, false}, // in the combined inbox only as a response; no mailbox here
        {false, false, 4, false, false, true},  {true, false, 1, false, true, true},
        {false, false, 6, false, false, false},
    };
    const PLRDraftsInbox drafts;
    const PLRSubmittedInbox submitted;
    const PLROutbox outbox;
    for (const Row &row : rows) {
        // The same response is rewritten for each row, so a row has to set all three properties or
        // it would inherit values from the row before.
        auto response = find<PLRFormResponse>(501);
        ASSERT_TRUE(response);
        response->setCompleted(row.completed);
        response->setRequiresAction(row.requiresAction);
        response->setLocalSubmissionStage(row.stage);
        // These three were imported as drafts too and would otherwise be listed next to 501.
        for (int64_t other : {502, 503, 504})
            find<PLRFormResponse>(other)->setLocalSubmissionStage(7); // out of every mailbox
        SCOPED_TRACE(testing::Message() << row.completed << row.requiresAction << row.stage);
        const std::pair<const PLRInbox *, bool> expected[] = {
            {&drafts, row.drafts}, {&submitted, row.submitted}, {&outbox, row.outbox}};
        // Membership is checked twice, through the list and through the count. For these boxes the
        // unread count is expected to equal the number of members, here 1 or 0. At most one item
        // is listed, so no descriptors are needed.
        for (const auto &[inbox, member] : expected) {
            auto items = inbox->inboxItemsForProject(project_, {});
            EXPECT_EQ(ids(items), member ? std::vector<int64_t>{501} : std::vector<int64_t>{})
                << inbox->displayText();
            EXPECT_EQ(inbox->unreadCountForProject(project_), member ? 1u : 0u) << inbox->displayText();
        }
    }
}

TEST_F(MailboxTest, ListsAreSortedByTheGivenDescriptors) {
    // The remainder leaves 501 and 504 with the same date, so only the second descriptor can put
    // 504 ahead of 501.
    for (int64_t id : {501, 502, 503, 504})
        find<PLRFormResponse>(id)->setValue("updatedAt",
                                            platform::Value(platform::Date{static_cast<double>(id % 3)}));
    // 501 → 0, 502 → 1, 503 → 2, 504 → 0: date descending, then ID descending.
    EXPECT_EQ(ids(PLRDraftsInbox().inboxItemsForProject(project_, byDateThenID_)),
              (std::vector<int64_t>{503, 502, 504, 501}));
}

TEST_F(MailboxTest, KindsTitlesAndIcons) {
    struct Row {
        std::shared_ptr<PLRInbox> inbox;
        PLRInboxType type;
        std::string text, icon;
    };
    // The plain PLRInbox and the drafts box share type 0 and the same icon, so of these three
    // answers only the display text tells them apart.
    const Row rows[] = {
        {std::make_shared<PLRInbox>(), 0, "", "velomar-drafts"},
        {std::make_shared<PLRCombinedInbox>(), 1, "COMBINED_INBOX", "velomar-inbox"},
        {std::make_shared<PLRDraftsInbox>(), 0, "DRAFTS_INBOX", "velomar-drafts"},
        {std::make_shared<PLRSubmittedInbox>(), 2, "SUBMITTED_INBOX", "velomar-sent"},
        {std::make_shared<PLROutbox>(), 3, "OUTBOX_INBOX", "velomar-outbox"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.inbox->type(), row.type);
        EXPECT_EQ(row.inbox->displayText(), row.text);
        EXPECT_EQ(row.inbox->icon(), row.icon);
    }
    // The base class lists and counts nothing even for a project that has items; the subclasses
    // supply the content.
    EXPECT_TRUE(PLRInbox().inboxItemsForProject(project_, byDateThenID_).empty());
    EXPECT_EQ(PLRInbox().unreadCountForProject(project_), 0u);
}

TEST_F(MailboxTest, CombinedInboxListsAnnouncementsBeforeSurveys) {
    auto items = PLRCombinedInbox().inboxItemsForProject(project_, byDateThenID_);
    // Announcements newest first (31 has the import time, now), then the active surveys, whatever their
    // dates.
    EXPECT_EQ(ids(items), (std::vector<int64_t>{31, 33, 32, 34, 21, 22}));
    // Fatal, because the next check indexes element 4.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(std::dynamic_pointer_cast<PLRSurvey>(items[4]));
    // Unread: announcement 31, plus surveys 21, 22 and the inactive 23, none answered.
    EXPECT_EQ(PLRCombinedInbox().unreadCountForProject(project_), 4u);

    // An uncompleted response is enough to make a survey count as read, so the count drops from 4
    // to 3.
    addResponse(601, find<PLRBugForm>(23), false);
    EXPECT_EQ(PLRCombinedInbox().unreadCountForProject(project_), 3u);
}

TEST_F(MailboxTest, AFailedFetchListsNothingAndCountsZero) {
    auto faults = Stratyx::testkit::FaultInjector::attach(coordinator);
    testing_support::LogCapture capture;
    // The fault applies to the next fetch, so it is set again before each query that should fail.
    faults->failNextFetch("FormResponse", 10);
    EXPECT_TRUE(PLRDraftsInbox().inboxItemsForProject(project_, {}).empty());
    EXPECT_TRUE(capture.contains("Fetch request error"));
    faults->failNextFetch("FormResponse", 10);
    EXPECT_EQ(PLRDraftsInbox().unreadCountForProject(project_), 0u);

    // Without clearing, the message from the drafts query above would satisfy the check below.
    capture.clear();
    faults->failNextFetch("Announcement", 10);
    // The two kinds fail separately: with announcements unavailable the surveys are still listed,
    // and the count keeps 21, 22 and 23.
    EXPECT_EQ(ids(PLRCombinedInbox().inboxItemsForProject(project_, byDateThenID_)),
              (std::vector<int64_t>{21, 22}));
    EXPECT_TRUE(capture.contains("Fetch request error"));
    faults->failNextFetch("Announcement", 10);
    EXPECT_EQ(PLRCombinedInbox().unreadCountForProject(project_), 3u);
}

TEST_F(MailboxTest, AnnouncementMailboxAnswers) {
    struct Row {
        int64_t id;
        bool unread;
        std::string title;
    };
    const Row rows[] = {
        {31, true, "Today"},         // "acknowledged?" false
        {32, false, "ANNOUNCEMENT"}, // true; an empty title shows the kind's text
        {33, false, ""},             // null; no title shows none
        {34, false, "Old news"},     // absent
    };
    for (const Row &row : rows) {
        auto a = find<PLRAnnouncement>(row.id);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->unread(), row.unread) << row.id;
        EXPECT_EQ(a->itemTitle(), row.title) << row.id;
        EXPECT_EQ(a->itemSubtitle(), "ANNOUNCEMENT");
        // Holds for all four rows, so an acknowledged announcement stays in the inbox and only its
        // unread state differs.
        EXPECT_TRUE(a->shouldAppearInInbox());
        EXPECT_EQ(a->project(), project_);
        EXPECT_FALSE(a->detailItemBugForm());
    }
    EXPECT_EQ(find<PLRAnnouncement>(31)->mailboxSortDate(),
              std::optional(testing_support::VirtualClockScope::kDefaultStart));
}

TEST_F(MailboxTest, SurveyEqualityAndItemAnswers) {
    auto form = find<PLRBugForm>(21);
    // Two separate survey objects over one form; equality is by form and response, not by object.
    PLRSurvey a(form), b(form);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == PLRSurvey(find<PLRBugForm>(22)));
    // With no response the survey answers with the form's ID. Once there is one, it answers with
    // the response's, 701 below.
    EXPECT_EQ(a.ID(), std::optional<int64_t>(21));
    EXPECT_EQ(a.itemTitle(), "Survey A");
    EXPECT_EQ(PLRSurvey(find<PLRBugForm>(22)).itemTitle(), "SURVEY");
    EXPECT_EQ(a.itemSubtitle(), "SURVEY");
    EXPECT_EQ(a.htmlToRender(), std::optional<std::string>("<p>Tell us</p>"));
    EXPECT_EQ(a.project(), project_);

    auto response = addResponse(701, form, false);
    // Built after the response was added, so it is a new survey's own lookup that is checked.
    PLRSurvey fresh(form);
    EXPECT_EQ(fresh.formResponse(), response);
    EXPECT_EQ(fresh.ID(), std::optional<int64_t>(701));
    EXPECT_FALSE(fresh.shouldAppearInInbox());
    EXPECT_TRUE(fresh == PLRSurvey(form, response));
    // Added only after the checks on fresh, so that the form had a single response when fresh
    // looked for one.
    auto other = addResponse(702, form, false);
    EXPECT_FALSE(PLRSurvey(form, other) == PLRSurvey(form, response));
}

TEST_F(MailboxTest, CanTakeUnreadAndActionText) {
    platform::UserDefaults::standard().setObject(PLRBuildOverrideKey, platform::Value("21A100"));
    // Done after the override is set, so that the build compared below is 21A100 and not a value
    // read earlier.
    PlumoraData::testkit::forgetSharedConstants();
    struct Row {
        const char *name;
        bool shouldRepeat;
        const char *repeatPer;
        std::vector<std::pair<bool, const char *>> responses; // completed, build
        bool canTake, unread;
        const char *action; // for a survey made without a response
    };
    // Being takeable, being unread and the action text are independent. A repeating survey can be
    // taken again though it is read and its text says completed. Only a survey without responses
    // is unread. The repeatPer spellings differ in case to show that case does not matter.
    const Row rows[] = {
        {"no responses", false, nullptr, {}, true, true, "SURVEY_TAKE_BUTTON"},
        {"repeats", true, nullptr, {{true, "21A100"}}, true, false, "SURVEY_COMPLETED"},
        {"per BUILD, same build", false, "BUILD", {{true, "21A100"}}, false, false, "SURVEY_COMPLETED"},
        {"per build, same build", false, "build", {{true, "21A100"}}, false, false, "SURVEY_COMPLETED"},
        {"per build, other build", false, "Build", {{true, "20Z1"}}, true, false, "SURVEY_COMPLETED"},
        {"once, completed", false, nullptr, {{true, "20Z1"}}, false, false, "SURVEY_COMPLETED"},
        {"once, in progress", false, nullptr, {{false, "21A100"}}, true, false, "SURVEY_CONTINUE_BUTTON"},
    };
    // Forms and responses draw from one sequence: the first row uses 800 for its form, the second
    // 801 for its form and 802 for its response.
    int64_t nextID = 800;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto form = std::static_pointer_cast<PLRBugForm>(
            PLRConvenience::createFeedbackObjectWithEntityName(*context, PLRBugForm::entityName(), nextID++));
        form->setRole(1);
        form->setValue("shouldRepeat", platform::Value(row.shouldRepeat));
        // A null entry leaves the property unset, which differs from storing an empty text.
        if (row.repeatPer)
            form->setValue("repeatPer", platform::Value(row.repeatPer));
        for (const auto &[completed, build] : row.responses)
            addResponse(nextID++, form, completed)->setValue("buildString", platform::Value(build));
        PLRSurvey survey(form);
        EXPECT_EQ(survey.canTake(), row.canTake);
        EXPECT_EQ(survey.unread(), row.unread);
        EXPECT_EQ(survey.surveyActionText(), row.action);
    }
}

} // namespace
