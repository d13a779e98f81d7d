// The data controller against the portal stand-in in the development environment: the road from
// sign-in to a deleted draft, the one-at-a-time refresh, and refreshes that meet bad replies. The
// main queue runs on the main-loop thread; the test waits on completions and notices.
#include <PlumoraData/announcement.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/device_token.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <PlumoraData/http_client.h>
#include <PlumoraData/seed_portal_api.h>

#include "data_portal_fixture.h"

#include <Stratyx/testing.h>
#include <testing/portal/portal_standin.h>

#include <dispatch/queue.h>
#include <foundation/user_defaults.h>
#include <net/cookies.h>
#include <net/url_error.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace {

using testing_portal::Route;

// A reply the portal sends instead of the route's own.
struct BadReply {
    // Goes into the trace, so a failing check tells which reply it met.
    const char *name;
    int status;
    std::string body;
};

using DataPortalTest = plr_test::DataPortalFixture;
using plr_test::NoticeWait;

// Follows one participant through the whole course and checks both sides at the end. Calls on the
// controller and its objects mostly run on the main queue, while the test thread waits on promises
// outside those blocks; waiting inside one would hold up the queue that a completion may need.
TEST_F(DataPortalTest, SignInToDeletedDraftLeavesThePortalInTheExpectedState) {
    signInAndRefresh();

    std::shared_ptr<PLRProject> project;
    onMain([&] {
        for (const auto &p : data->projects().value_or(std::vector<std::shared_ptr<PLRProject>>{}))
            if (p->ID() == 101)
                project = p;
    });
    ASSERT_TRUE(project);
    std::promise<std::optional<platform::Error>> details;
    onMain([&] {
        data->refreshProjectDetailsForProject(project,
                                              [&](const auto &, const auto &e) { details.set_value(e); });
    });
    EXPECT_FALSE(waitError(details));
    EXPECT_TRUE(data->projectsWithDetailsIDs().contains(101));

    std::shared_ptr<PLRBugForm> form;
    onMain([&] { form = project->activeBugFormWithType(0); });
    ASSERT_TRUE(form);
    std::promise<std::optional<platform::Error>> formDone;
    onMain([&] { data->refreshBugForm(form, [&](const auto &, const auto &e) { formDone.set_value(e); }); });
    EXPECT_FALSE(waitError(formDone));

    std::promise<std::shared_ptr<PLRFormResponse>> started;
    onMain([&] {
        data->newFormResponseForBugForm(form, [&](const auto &r, const auto &) { started.set_value(r); });
    });
    auto response = started.get_future().get();
    ASSERT_TRUE(response);
    int64_t responseID = 0, titleAnswerID = 0, descriptionAnswerID = 0;
    onMain([&] {
        responseID = *response->ID();
        EXPECT_EQ(response->bugForm(), form);
        EXPECT_EQ(response->project(), project);
        EXPECT_EQ(response->localSubmissionStage(), 0u);
        // Answers are looked up by question ID here but have IDs of their own. Those are noted now
        // because the portal's record is keyed by them.
        auto title = response->answerForQuestionID(platform::Value(401));
        auto description = response->answerForQuestionID(platform::Value(402));
        // Inside a lambda a failed assertion leaves only the lambda; the test itself would go on
        // with the answer IDs still 0.
        ASSERT_TRUE(title && description);
        title->setAnswerValue(platform::Value("Crash on launch"));
        titleAnswerID = *title->ID();
        descriptionAnswerID = *description->ID();
    });

    // Created before the save so that no notice is missed. The count is read as soon as the
    // completion has run, so the one notice must be posted by then.
    NoticeWait answersSaved(data->notificationCenter(), PLRLocalDataDidChangeNotification);
    std::promise<std::optional<platform::Error>> saved;
    onMain([&] { data->saveFormResponse(response, errorInto(saved)); });
    EXPECT_FALSE(waitError(saved));
    EXPECT_EQ(answersSaved.count(), 1);

    // The description was given no value; opting out marks it as not required at the portal and as
    // opted out locally.
    std::promise<std::optional<platform::Error>> optedOut;
    onMain(
        [&] { data->optOutAnswer(true, response->answerWithID(descriptionAnswerID), errorInto(optedOut)); });
    EXPECT_FALSE(waitError(optedOut));

    std::shared_ptr<PLRAnnouncement> announcement;
    onMain([&] {
        announcement = std::dynamic_pointer_cast<PLRAnnouncement>(data->fetchEntity("Announcement", 702));
    });
    ASSERT_TRUE(announcement);
    std::promise<std::optional<platform::Error>> acknowledged;
    onMain([&] { data->markAnnouncementRead(announcement, errorInto(acknowledged)); });
    EXPECT_FALSE(waitError(acknowledged));

    std::shared_ptr<PLRFormResponse> draft;
    onMain(
        [&] { draft = std::dynamic_pointer_cast<PLRFormResponse>(data->fetchEntity("FormResponse", 5001)); });
    ASSERT_TRUE(draft);
    std::promise<std::optional<platform::Error>> deleted;
    onMain([&] { data->deleteFormResponse(draft, errorInto(deleted)); });
    EXPECT_FALSE(waitError(deleted));

    // The portal's side.
    auto started_state = portal->response(responseID);
    ASSERT_TRUE(started_state);
    EXPECT_TRUE(started_state->started);
    // One save, although two calls touched the answers: opting out is not counted as saving them.
    EXPECT_EQ(started_state->answerSaves, 1u);
    // The answer was set as plain text and reaches the portal as a list with one value.
    EXPECT_EQ(started_state->answers[titleAnswerID].values,
              platform::Value(platform::Value::Array{platform::Value("Crash on launch")}));
    // The attribute name is built from question ID 401, not from the answer's ID.
    EXPECT_EQ(started_state->answers[titleAnswerID].attrName, "question401_answer");
    EXPECT_EQ(started_state->answers[descriptionAnswerID].ignoreRequired, true);
    EXPECT_EQ(portal->acknowledgements(), std::vector<int64_t>{702});
    // The portal keeps the deleted draft and flags it, whereas the local store no longer has it.
    // Draft 5002 shows that nothing else was deleted.
    ASSERT_TRUE(portal->response(5001));
    EXPECT_TRUE(portal->response(5001)->deleted);
    EXPECT_FALSE(portal->response(5002)->deleted);
    // And the local one.
    onMain([&] {
        EXPECT_FALSE(data->fetchEntity("FormResponse", 5001));
        EXPECT_FALSE(announcement->unread());
        EXPECT_TRUE(response->answerWithID(descriptionAnswerID)->isOptedOut());
    });

    // Details are fetched once per run.
    std::promise<std::optional<platform::Error>> again;
    // The completion must still run, and without an error, even though no second request goes out.
    onMain([&] {
        data->refreshProjectDetailsForProject(project,
                                              [&](const auto &, const auto &e) { again.set_value(e); });
    });
    EXPECT_FALSE(waitError(again));
    EXPECT_EQ(portal->requests(Route::ProjectDetails).size(), 1u);
}

TEST_F(DataPortalTest, SentAnswersWhoseLocalSaveFailsReportTheSaveError) {
    auto response = startResponse();
    ASSERT_TRUE(response);
    onMain(
        [&] { response->answerForQuestionID(platform::Value(401))->setAnswerValue(platform::Value("t")); });
    auto faults = Stratyx::testkit::FaultInjector::attach(data->persistentStoreCoordinator());
    // Armed just before the call under test, so that sign-in, refresh and starting the response
    // are already over and the failure meets the save that follows the portal's reply.
    faults->failNextSave(13);
    NoticeWait changed(data->notificationCenter(), PLRLocalDataDidChangeNotification);
    std::promise<std::optional<platform::Error>> saved;
    onMain([&] { data->saveFormResponse(response, errorInto(saved)); });
    auto error = waitError(saved);
    ASSERT_TRUE(error);
    // The portal has the answers, but the local store did not take them, so the caller gets the
    // error and no change is announced.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 1u);
}

TEST_F(DataPortalTest, AcknowledgingAReadAnnouncementCallsThePortalButChangesNothing) {
    startResponse();
    std::shared_ptr<PLRAnnouncement> read;
    onMain(
        [&] { read = std::dynamic_pointer_cast<PLRAnnouncement>(data->fetchEntity("Announcement", 701)); });
    ASSERT_TRUE(read);
    onMain([&] { EXPECT_FALSE(read->unread()); });
    // Watching starts after startResponse, because the refresh inside it posts the same notice.
    NoticeWait changed(data->notificationCenter(), PLRLocalDataDidChangeNotification);
    std::promise<std::optional<platform::Error>> acknowledged;
    onMain([&] { data->markAnnouncementRead(read, errorInto(acknowledged)); });
    EXPECT_FALSE(waitError(acknowledged));
    EXPECT_EQ(portal->acknowledgements(), std::vector<int64_t>{701});
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(DataPortalTest, EightRequestsMeetingSessionLossShareOneReloginAndEndOnce) {
    signIn();
    // Holds back the reply to the first re-login, so that all eight requests can lose their
    // session while that login is still under way.
    auto release = std::make_shared<testing_http::Release>();
    portal->fault(Route::LoginWithToken, testing_http::Fault::delayed(release), 1);
    portal->sessionLostFor(8);

    std::mutex mutex;
    std::condition_variable ended;
    // The callbacks do not run on the test thread, so these counts are read and written under the
    // mutex.
    int successes = 0, errors = 0, announced = 0;
    // The session notice is observed on the default centre, not on the controller's own, where the
    // other notices are awaited.
    auto announcements = platform::NotificationCenter::defaultCenter().addObserver(
        PLRSessionDidBecomeInvalidNotification, nullptr, [&](const platform::Notification &) {
            std::lock_guard lock(mutex);
            ++announced;
            ended.notify_all();
        });
    auto api = data->api();
    auto url = *api->projectsURLIncludingClosed(false, false, false);
    for (int i = 0; i < 8; ++i)
        api->httpClient()->jsonForURL(
            url,
            [&](const platform::Value &) {
                std::lock_guard lock(mutex);
                ++successes;
                ended.notify_all();
            },
            [&](const platform::Error &) {
                std::lock_guard lock(mutex);
                ++errors;
                ended.notify_all();
            });
    ASSERT_TRUE(release->waitForArrivals(1));
    {
        // Every 401 is announced before the re-login may end.
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return announced >= 8; });
        // With the re-login held, no request may have ended yet, neither with a result nor with an
        // error.
        EXPECT_EQ(successes + errors, 0);
    }
    release->release();
    {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return successes + errors >= 8; });
    }
    // Lets callbacks already queued run first, so a request that ended twice would show in the
    // counts. The mutex must be free at this point, since those callbacks lock it.
    api->httpClient()->session()->delegateQueue()->sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(successes, 8);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(announced, 8);
    EXPECT_EQ(portal->loginAttempts(testing_portal::LoginKind::DeviceToken), 1u);
    // Eight requests that met the lost session plus eight repeats after the login make sixteen.
    EXPECT_EQ(portal->requests(Route::Projects).size(), 16u);
    EXPECT_EQ(data->loginManager()->loginState(), PLRLoginStateLoggedIn);
}

TEST_F(DataPortalTest, SignOutClearsTheSessionCookieAndTheDeviceToken) {
    signIn();
    ASSERT_TRUE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(portal->participant().id)));
    NoticeWait loggedOut(data->notificationCenter(), PLRUserDidLogOut);
    data->loginManager()->logOut();
    // Read without waiting: the notice has to be posted before logOut returns.
    EXPECT_EQ(loggedOut.count(), 1);
    EXPECT_FALSE(data->currentUser());
    EXPECT_FALSE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(portal->participant().id)));

    // The next request goes out without the portal's session cookie (and meets code 16).
    data->api()->httpClient()->jsonForURL(*data->api()->projectsURLIncludingClosed(false, false, false),
                                          nullptr, nullptr);
    // Signing in sends no project request, so the first one to arrive is the one sent after
    // signing out.
    ASSERT_TRUE(portal->waitForRequests(Route::Projects, 1));
    auto cookies = testing_portal::PortalStandin::cookies(portal->requests(Route::Projects).back());
    EXPECT_FALSE(cookies.contains("_sp_session"));
}

TEST_F(DataPortalTest, ALoginWhoseSaveFailsKeepsTheParticipantCurrentUntilARefreshStoresIt) {
    const auto participant = platform::Value(portal->participant().id);
    // A token for another participant, there to show that signing out removes one token and not
    // all of them.
    PLRDeviceToken::setDeviceToken("other-device-token", platform::Value(int64_t(999)));
    auto faults = Stratyx::testkit::FaultInjector::attach(data->persistentStoreCoordinator());
    // The next save is the one made by the login. The login still succeeds, and the participant is
    // known by ID although no user object has been stored.
    faults->failNextSave(13 /* SQLITE_FULL */);
    std::promise<bool> done;
    data->loginManager()->loginWithUsername(portal->participant().userName, "ticket",
                                            [&](bool ok, PLRLoginProblems) { done.set_value(ok); });
    ASSERT_TRUE(done.get_future().get());
    EXPECT_TRUE(data->hasCurrentUser());
    EXPECT_EQ(data->currentParticipantID(), portal->participant().id);

    // The refresh goes out, stores the user with its projects and makes it current.
    NoticeWait changed(data->notificationCenter(), PLRLocalDataDidChangeNotification);
    // This refresh has to work from the ID alone. Its import stores the user, after which
    // currentUser and the lookup by name find it.
    data->refreshProjects();
    changed.waitFor(1);
    EXPECT_EQ(portal->requests(Route::Projects).size(), 1u);
    onMain([&] {
        ASSERT_TRUE(data->currentUser());
        EXPECT_EQ(data->currentUser()->ID(), portal->participant().id);
        ASSERT_TRUE(data->projects());
        EXPECT_FALSE(data->projects()->empty());
    });
    EXPECT_TRUE(data->userForUsername(portal->participant().userName));

    // Signing out removes this participant's device token only.
    data->loginManager()->logOut();
    EXPECT_FALSE(PLRDeviceToken::fetchDeviceTokenForParticipantID(participant));
    EXPECT_TRUE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(int64_t(999))));
}

TEST_F(DataPortalTest, RefreshesFromManyThreadsSendOneRequest) {
    signIn();
    auto release = std::make_shared<testing_http::Release>();
    // The delayed reply keeps the first refresh running while the other threads make their calls.
    portal->fault(Route::Projects, testing_http::Fault::delayed(release), 1);
    NoticeWait changed(data->notificationCenter(), PLRLocalDataDidChangeNotification);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] { data->refreshProjects(); });
    // Joining before the release puts all sixteen calls inside the running refresh. A thread that
    // came after its end could rightly start a second one and spoil the count.
    for (auto &thread : threads)
        thread.join();
    ASSERT_TRUE(release->waitForArrivals(1));
    release->release();
    changed.waitFor(1);
    EXPECT_EQ(portal->requests(Route::Projects).size(), 1u);
    EXPECT_FALSE(data->isRefreshingProjects());
}

TEST_F(DataPortalTest, BadRefreshRepliesChangeNothingAndTheNextRefreshSendsAgain) {
    signIn();
    NoticeWait changed(data->notificationCenter(), PLRLocalDataDidChangeNotification);
    NoticeWait none(data->notificationCenter(), PLRUserNoProjects);
    // The first three come with status 200, so it is the body that fails them: broken JSON, a
    // number, and a list where an object keyed by project ID is expected. In the last the body is
    // a valid empty object and the status alone makes it an error.
    const BadReply cases[] = {
        {"truncated", 200, "{\"101\": {\"id\": 1"},
        {"scalar", 200, "3"},
        {"array", 200, "[{\"id\": 101}]"},
        {"server error", 500, "{}"},
    };
    size_t requests = 0;
    for (const BadReply &c : cases) {
        SCOPED_TRACE(c.name);
        portal->overrideReply(Route::Projects, c.status, c.body, 1);
        refreshAndWaitForFailure();
        // The count rises by one per case, from 1 to 4, which also shows that a failed refresh
        // does not block the next.
        EXPECT_EQ(portal->requests(Route::Projects).size(), ++requests);
        EXPECT_EQ(storedProjects(), 0u);
    }
    // Two failures without any reply follow: a connection that is reset, then one that is refused.
    // The portal must be reopened before the final refresh.
    portal->fault(Route::Projects, testing_http::Fault::reset(), 1);
    refreshAndWaitForFailure();
    portal->refusePortal();
    refreshAndWaitForFailure();
    portal->reopenPortal();
    // Neither notice may appear: a failed refresh must not be taken for a change, nor for a user
    // without projects.
    EXPECT_EQ(changed.count() + none.count(), 0);

    data->refreshProjects();
    changed.waitFor(1);
    EXPECT_GT(storedProjects(), 0u);
}

TEST_F(DataPortalTest, BadDetailsRepliesReachTheCompletionAndAreAskedForAgain) {
    signInAndRefresh();
    std::shared_ptr<PLRProject> project;
    onMain([&] { project = std::dynamic_pointer_cast<PLRProject>(data->fetchEntity("Project", 101)); });
    ASSERT_TRUE(project);
    // Returns what the completion received, since the project has to be passed along even when
    // there is an error.
    auto details = [&] {
        std::promise<std::pair<std::shared_ptr<PLRProject>, std::optional<platform::Error>>> done;
        onMain([&] {
            data->refreshProjectDetailsForProject(project, [&](const auto &p, const auto &e) {
                done.set_value({p, e});
            });
        });
        return done.get_future().get();
    };
    const BadReply cases[] = {
        {"scalar", 200, "3"},
        {"array", 200, "[{\"id\": 101}]"},
        {"truncated", 200, "{\"id\": 101, \"forms\": ["},
        {"server error", 503, "{}"},
    };
    for (const BadReply &c : cases) {
        SCOPED_TRACE(c.name);
        portal->overrideReply(Route::ProjectDetails, c.status, c.body, 1);
        auto [passed, error] = details();
        EXPECT_EQ(passed, project);
        EXPECT_TRUE(error);
        // The ID is entered only after a good reply. Entered earlier, it would make the next call
        // complete without asking the portal.
        EXPECT_FALSE(data->projectsWithDetailsIDs().contains(101));
    }
    portal->refusePortal();
    auto [refusedProject, refused] = details();
    portal->reopenPortal();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), platform::net::URLErrorCannotConnectToHost);

    auto [fetched, none] = details();
    EXPECT_FALSE(none);
    EXPECT_TRUE(data->projectsWithDetailsIDs().contains(101));
    // Four bad replies and one good one; the refused connection never reached the portal and is
    // not counted.
    EXPECT_EQ(portal->requests(Route::ProjectDetails).size(), 5u);
}

TEST_F(DataPortalTest, EmptyProjectListLeavesTheUserWithoutProjects) {
    signIn();
    // An empty object is a valid reply, unlike the bad ones above, so the refresh succeeds and
    // reports that there are no projects.
    portal->overrideReply(Route::Projects, 200, "{}");
    NoticeWait none(data->notificationCenter(), PLRUserNoProjects);
    NoticeWait changed(data->notificationCenter(), PLRLocalDataDidChangeNotification);
    data->refreshProjects();
    none.waitFor(1);
    EXPECT_EQ(changed.count(), 0);
    // The substitute list holds one null pointer and so is not empty; the check passes only if the
    // controller really returns a list and that list is empty.
    onMain(
        [&] { EXPECT_TRUE(data->projects().value_or(std::vector<std::shared_ptr<PLRProject>>{1}).empty()); });
}

} // namespace
