// The data controller's store: first launch, a store of another model, the login and logout of
// users, merges between the contexts, the purge and the answers body. The main queue is pumped here.
#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/feedback_object.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/inbox.h>
#include <PlumoraData/project.h>
#include <PlumoraData/testing/environment_test.h>
#include <PlumoraData/upload_task.h>

#include <Stratyx/testing.h>
#include <testing/notification_recorder.h>

#include <dispatch/queue.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/json.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs the real data controller on a store in the test's device root and checks what its contexts
// hold after each step. A test makes the store, logs users in from a background queue and writes
// records on the private context. Those saves show in the main context only after the main queue
// has been pumped, so tests settle before they read through the controller. Counts and lookups go
// straight to the private context, where saved records can be seen without waiting for a merge.
class DataStoreTest : public plr_test::EnvironmentTest {
protected:
    // The controller is released first and the queue drained after it, so blocks still waiting on
    // the main queue run here and not in the middle of the next test.
    void TearDown() override {
        data.reset();
        platform::Queue::runUntilIdle();
    }

    std::string storeHostPath() const { return *platform::device::hostPath(*PLRData::storeFilePath()); }

    // Runs the block on a global queue while the test's thread serves the main queue.
    static void inBackground(const std::function<void()> &block) {
        // Both blocks capture this frame by reference, so the function must not return before the
        // last of them has set the flag.
        std::atomic<bool> done{false};
        platform::Queue::global()->async([&] {
            block();
            // Through the main queue, so that the pump wakes up to see it.
            platform::Queue::main()->async([&] { done = true; });
        });
        // Pumping instead of blocking matters: a block that itself waits for work on the main
        // queue would deadlock if this thread only slept.
        platform::Queue::runUntil([&] { return done.load(); });
    }
    // Returns after didLogInWithUsername has finished, so a test can read currentUser on its next
    // line without settling.
    void logIn(const std::string &name, int64_t id) {
        inBackground([&] { data->didLogInWithUsername(name, id); });
    }
    // Lets every queued merge and sweep run.
    void settle() {
        // The empty block is a barrier: work queued earlier on the private context has run once it
        // returns. The merges this work leaves on the main queue run next, and the second barrier
        // waits for whatever those sent back to the private context.
        data->privateQueueContext()->performAndWait([] {});
        platform::Queue::runUntilIdle();
        data->privateQueueContext()->performAndWait([] {});
    }

    // On the private context: a project (optionally owned by the user) with responses at stages.
    void addProject(int64_t id, std::optional<int64_t> userID,
                    std::vector<std::pair<int64_t, uint64_t>> responses) {
        // Each pair is a response ID and its submission stage: {{3, 2}, {4, 0}} creates response 3
        // at stage 2 and response 4 at stage 0, both linked to the one project.
        auto context = data->privateQueueContext();
        context->performAndWait([&] {
            auto project = PLRConvenience::createFeedbackObjectWithEntityName(*context, "Project", id);
            if (userID) {
                // The user must already exist, so a test logs in before it adds an owned project;
                // the lookup result is used without a check.
                auto user = *PLRConvenience::findFeedbackObjectWithEntityName(*context, "User", *userID);
                user->addObject("projects", project);
            }
            for (auto [responseID, stage] : responses) {
                auto response = std::static_pointer_cast<PLRFormResponse>(
                    PLRConvenience::createFeedbackObjectWithEntityName(*context, "FormResponse", responseID));
                response->setLocalSubmissionStage(stage);
                response->setObject("project", project);
                // Only stage 2 gets an upload task, which is what makes a response count as being
                // on its way. The task has no ID, so tests count tasks instead of looking one up.
                if (stage == 2) {
                    auto task = context->insertNewObject("UploadTask");
                    task->setObject("formResponse", response);
                }
            }
            // One save covers the project, its responses and tasks, so they reach the other
            // context together. A failed assertion leaves only this block: the test is marked as
            // failed but its caller carries on.
            ASSERT_TRUE(context->save());
        });
    }
    size_t countOf(const std::string &entity) {
        size_t n = 0;
        data->privateQueueContext()->performAndWait([&] {
            // A failed fetch reads as 99, a count no test expects, so it cannot pass for an empty
            // store.
            n = data->privateQueueContext()->countForFetchRequest(Stratyx::FetchRequest(entity)).valueOr(99);
        });
        return n;
    }
    bool exists(const std::string &entity, int64_t id) {
        bool found = false;
        auto context = data->privateQueueContext();
        context->performAndWait([&] {
            auto record = PLRConvenience::findFeedbackObjectWithEntityName(*context, entity, id);
            // A failed lookup and a missing record both read as false.
            found = record.ok() && *record;
        });
        return found;
    }

    // Empty until a test calls make(), which lets a test put files in place before the store is
    // opened.
    std::shared_ptr<PLRData> data;
};

TEST_F(DataStoreTest, FirstLaunchCreatesTheStoreAndHasNoUser) {
    data = PLRData::make();
    EXPECT_TRUE(platform::files::exists(*PLRData::storeFilePath()));
    // Only the tail of the path is compared, because what comes before it depends on the device
    // root.
    EXPECT_NE(PLRData::storeFilePath()->find(
                  "/Library/Application Support/com.corvane.sprantle.Plumora/feedback.sqlite"),
              std::string::npos);
    EXPECT_TRUE(data->persistentStoreCoordinator()->hasStore());
    EXPECT_EQ(data->mainQueueContext()->name(), "Plumora.mainContext");
    EXPECT_EQ(data->privateQueueContext()->name(), "Plumora.privateContext");
    EXPECT_FALSE(data->currentUser());
    EXPECT_FALSE(data->projects());
    // The patched model selects answers by role.
    const auto *entity = PLRData::managedObjectModel().entity("FormResponse");
    // The loop below goes through this pointer, so a missing entity has to end the test here.
    ASSERT_TRUE(entity);
    for (const char *name :
         {"titleAnswers", "problemDescriptionAnswers", "issueAreaAnswers", "issueTypeAnswers"})
        EXPECT_TRUE(entity->fetchedProperty(name)) << name;
}

TEST_F(DataStoreTest, RoleSelectedAnswersFollowTheirQuestionIDsAlsoWhenTheFormCameLater) {
    data = PLRData::make();
    auto context = data->privateQueueContext();
    auto json = [](const char *text) { return *platform::json::read(std::string_view(text)); };
    context->performAndWait([&] {
        // The response and its answers arrive before the form's questions are known.
        auto response = PLRManagedFeedbackObject::importObject<PLRFormResponse>(
            json(R"({"id": 70, "form_id": 60, "answers": [
                {"id": 1, "question_id": 11, "values": ["Wi-Fi drops"]},
                {"id": 2, "question_id": 12, "values": ["It drops at night"]},
                {"id": 3, "question_id": 13, "values": [":area:WiFi"]},
                {"id": 4, "question_id": 99, "values": ["orphan"]}]})"),
            *context);
        ASSERT_TRUE(response.ok());
        // The form is a stub when the response is linked to it; its questions come with a later
        // import.
        auto form = PLRManagedFeedbackObject::importObject<PLRBugForm>(json(R"({"id": 60})"), *context);
        ASSERT_TRUE(form.ok());
        (*response)->setObject("bugForm", *form);
        // The same ID 60 is imported again, so the questions must land on the form already linked
        // to the response, not on a second one.
        ASSERT_TRUE(PLRManagedFeedbackObject::importObject<PLRBugForm>(
                        json(R"({"id": 60, "question_groups": [{"id": 6, "questions": [
                            {"id": 11, "tat": ":title"}, {"id": 12, "tat": ":description"},
                            {"id": 13, "tat": ":area"}, {"id": 14, "tat": ":type"}]}]})"),
                        *context)
                        .ok());
        struct Row {
            const char *property;
            std::vector<int64_t> answerIDs;
        };
        // Answer 1 belongs to question 11, tagged ":title", and so turns up under titleAnswers.
        // Question 14 has no answer, which leaves issueAreaAnswers untouched and issueTypeAnswers
        // empty. Answer 4 points to question 99, which the form lacks, and must appear in no row.
        for (const Row &row : {Row{"titleAnswers", {1}}, Row{"problemDescriptionAnswers", {2}},
                               Row{"issueAreaAnswers", {3}}, Row{"issueTypeAnswers", {}}}) {
            // Read only after the questions have arrived, on the response object that was imported
            // before them.
            auto found = (*response)->fetchedProperty(row.property);
            ASSERT_TRUE(found.ok()) << row.property;
            std::vector<int64_t> ids;
            for (const auto &answer : PLRObjectsAs<PLRAnswer>(*found))
                ids.push_back(answer->ID().value_or(0));
            EXPECT_EQ(ids, row.answerIDs) << row.property;
        }
    });
}

TEST_F(DataStoreTest, StoreOfAnotherModelIsMovedAsideAndANewOneOpens) {
    auto folder = *platform::files::applicationSupportFolder() + "/com.corvane.sprantle.Plumora";
    ASSERT_TRUE(platform::files::createFolder(folder).ok());
    // The test kit writes to the host's file system, while the other calls take device paths,
    // hence the translation.
    const std::string file = *platform::device::hostPath(folder + "/feedback.sqlite");
    Stratyx::testkit::writeIncompatibleStore(file, Stratyx::testkit::IncompatibleStore::OtherModel);
    // The name for the copy set aside is already taken, so opening the store has to replace this
    // file and not fail on it.
    root().writeFile(folder + "/feedback.sqlite.incompatible", "older copy");

    data = PLRData::make();
    EXPECT_TRUE(data->persistentStoreCoordinator()->hasStore());
    EXPECT_TRUE(platform::files::exists(folder + "/feedback.sqlite.incompatible"));
    // Different content shows that the old store took the place of the earlier copy; that the file
    // exists would not prove it.
    EXPECT_NE(root().readFile(folder + "/feedback.sqlite.incompatible"), "older copy");
    EXPECT_EQ(countOf("Project"), 0u);
}

TEST_F(DataStoreTest, LoginKeepsOneUserAndLogoutClearsOnlyTheCurrentUser) {
    data = PLRData::make();
    testing_support::NotificationRecorder notices(data->notificationCenter());
    logIn("ann", 5);
    ASSERT_TRUE(data->currentUser());
    EXPECT_EQ(data->currentUser()->ID(), 5);
    addProject(101, 5, {});
    // The project was saved on the private context, and projects() shows it only after the merge.
    settle();
    ASSERT_TRUE(data->projects());
    EXPECT_EQ(data->projects()->size(), 1u);

    logIn("bob", 7);
    // Logging in as 7 removes the record of user 5, so the count stays at one.
    EXPECT_EQ(countOf("User"), 1u);
    EXPECT_EQ(data->currentUser()->ID(), 7);
    EXPECT_EQ(data->currentParticipantID(), 7);
    EXPECT_TRUE(data->userForUsername("bob"));
    EXPECT_FALSE(data->userForUsername("ann"));
    data->privateQueueContext()->performAndWait([&] {
        auto project =
            *PLRConvenience::findFeedbackObjectWithEntityName(*data->privateQueueContext(), "Project", 101);
        // The project outlives its owner, since no purge has run, but its link to the removed user
        // must be gone.
        EXPECT_TRUE(project->objects("users").empty());
    });

    data->didLogOut();
    EXPECT_FALSE(data->projects());
    // Logging out ends the session without deleting the user's record.
    EXPECT_EQ(countOf("User"), 1u);
    EXPECT_EQ(notices.names(),
              (std::vector<std::string>{PLRUserDidLogIn, PLRUserDidLogIn, PLRUserDidLogOut}));
}

TEST_F(DataStoreTest, PrivateSaveReachesTheMainContextOnlyThroughTheQueuedMerge) {
    data = PLRData::make();
    logIn("ann", 5);
    // The same object is kept through the save and the merge, so the checks show an already loaded
    // user being updated in place.
    auto user = data->currentUser();
    EXPECT_TRUE(user->objects("projects").empty());
    addProject(101, 5, {});
    // The merge is queued on the main queue, not run by the save.
    EXPECT_TRUE(user->objects("projects").empty());
    platform::Queue::runUntilIdle();
    EXPECT_EQ(user->objects("projects").size(), 1u);
    EXPECT_TRUE(data->fetchEntity("Project", 101));
    EXPECT_FALSE(data->fetchEntity("Project", 102));
}

TEST_F(DataStoreTest, PurgeKeepsResponsesOnTheirWayAndWhatAUserHolds) {
    data = PLRData::make();
    logIn("ann", 5);
    addProject(101, 5, {{1, 0}});                    // held by the user: stays
    addProject(102, std::nullopt, {{2, 0}});         // orphan with a draft: both go
    addProject(103, std::nullopt, {{3, 2}, {4, 0}}); // orphan with an upload under way: kept whole
    // Runs while user 5 is logged in, so project 101 has an owner and the other two have none.
    data->purgeOrphanedEntities();
    settle();
    EXPECT_TRUE(exists("Project", 101));
    EXPECT_TRUE(exists("FormResponse", 1));
    EXPECT_FALSE(exists("Project", 102));
    EXPECT_FALSE(exists("FormResponse", 2));
    EXPECT_TRUE(exists("Project", 103));
    EXPECT_TRUE(exists("FormResponse", 3));
    // Response 4 is a draft like response 2, but stays because response 3 keeps their whole
    // project.
    EXPECT_TRUE(exists("FormResponse", 4));
    EXPECT_EQ(countOf("UploadTask"), 1u);
}

TEST_F(DataStoreTest, AnotherParticipantKeepsTheUploadUnderWayForTheFirstOne) {
    data = PLRData::make();
    logIn("ann", 5);
    addProject(103, 5, {{3, 2}});
    // Ann's record goes with this login, leaving project 103 without an owner; only its upload can
    // now save it from the purge.
    logIn("bob", 7);
    addProject(104, 7, {});
    data->purgeOrphanedEntities();
    settle();
    EXPECT_TRUE(exists("Project", 103));
    EXPECT_TRUE(exists("FormResponse", 3));
    EXPECT_EQ(countOf("UploadTask"), 1u);

    // Ann comes back and her refresh hands her project 103 again.
    logIn("ann", 5);
    auto context = data->privateQueueContext();
    context->performAndWait([&] {
        auto user = *PLRConvenience::findFeedbackObjectWithEntityName(*context, "User", 5);
        // The new login does not bring back the old link, so the test sets it by hand in place of
        // a refresh.
        user->setObjects("projects",
                         {*PLRConvenience::findFeedbackObjectWithEntityName(*context, "Project", 103)});
        ASSERT_TRUE(context->save());
    });
    data->purgeOrphanedEntities();
    settle();
    // The cast gives null both for a missing record and for one of another class, and the
    // assertion below catches either.
    auto project = std::dynamic_pointer_cast<PLRProject>(data->fetchEntity("Project", 103));
    ASSERT_TRUE(project);
    auto outbox = PLROutbox().inboxItemsForProject(project, {});
    ASSERT_EQ(outbox.size(), 1u);
    // The response found is the one created before Bob's login, so the upload survived two changes
    // of user and two purges.
    EXPECT_EQ(outbox[0]->ID(), 3);
    EXPECT_EQ(countOf("UploadTask"), 1u);
}

TEST_F(DataStoreTest, AnswersBodyHoldsOnlyAnswersWithValues) {
    data = PLRData::make();
    auto context = data->privateQueueContext();
    context->performAndWait([&] {
        auto response = std::static_pointer_cast<PLRFormResponse>(
            PLRConvenience::createFeedbackObjectWithEntityName(*context, "FormResponse", 12));
        auto answer = [&](int64_t id, int64_t questionID, std::optional<platform::Value> values) {
            auto a = std::static_pointer_cast<PLRAnswer>(
                PLRConvenience::createFeedbackObjectWithEntityName(*context, "Answer", id));
            a->setValue("questionID", platform::Value(questionID));
            a->setValues(values);
            // This link is what makes the answer part of the response. Nothing is saved in this
            // test: the body is built from the objects as they stand in the context.
            a->setObject("formResponse", response);
        };
        answer(31, 41, std::nullopt);
        answer(32, 42, platform::Value(platform::Value::Array{}));
        // No values and an empty array are treated alike: both answers are left out, yet the
        // "answers" key remains with an empty dictionary.
        EXPECT_EQ(PLRData::answersBodyForFormResponse(*response),
                  platform::Value(platform::Value::Dictionary{
                      {"answers", platform::Value(platform::Value::Dictionary{})}}));

        answer(33, 43, platform::Value(platform::Value::Array{platform::Value("x")}));
        platform::Value body = PLRData::answersBodyForFormResponse(*response);
        const platform::Value *answers = body.find("answers");
        ASSERT_TRUE(answers && answers->isDictionary());
        ASSERT_EQ(answers->asDictionary()->size(), 1u);
        // Entries are keyed by the answer's ID as text, so answer 33 is found under "33" while its
        // "id" field stays a number.
        const platform::Value *entry = answers->find("33");
        ASSERT_TRUE(entry);
        EXPECT_EQ(*entry->find("id"), platform::Value(33));
        EXPECT_EQ(*entry->find("question_id"), platform::Value(43));
        // The name is built from the question's ID, not the answer's: question 43 gives
        // "question43_answer".
        EXPECT_EQ(*entry->find("attr_name"), platform::Value("question43_answer"));
        EXPECT_EQ(*entry->find("values"), platform::Value(platform::Value::Array{platform::Value("x")}));
    });
}

TEST_F(DataStoreTest, RefreshWithoutAUserDoesNothing) {
    data = PLRData::make();
    testing_support::NotificationRecorder notices(data->notificationCenter());
    data->refreshProjects();
    EXPECT_FALSE(data->isRefreshingProjects());
    // Queued work gets its chance to post before the recorder is checked, so a late notification
    // would be caught too.
    settle();
    EXPECT_TRUE(notices.names().empty());
}

} // namespace
