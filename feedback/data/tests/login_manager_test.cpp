// The login manager's state machine against a scripted portal: start-up problems and flags, the
// post-login queue, session-loss replays and sign-out.
#include <PlumoraData/constants.h>
#include <PlumoraData/device_token.h>
#include <PlumoraData/login_manager.h>
#include <PlumoraData/portal_errors.h>
#include <PlumoraData/testing/environment_test.h>

#include <net/cookies.h>
#include <net/url_error.h>

#include <foundation/user_defaults.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Counts events and lets the test wait for a number of them.
class Counter {
public:
    // The notification is sent while the lock is held, so a waiter cannot return from waitFor, and
    // perhaps let the Counter go out of scope, before notify_all is done.
    void hit() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Returns once at least n events have come, even if they came before the call. A test that
    // needs exactly n also checks count() afterwards.
    void waitFor(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= n; });
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    // Mutable so that the const count() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A scripted portal without a network. Logins and replays are answered on the calling thread,
// except that device-token logins can be held back until release(), which lets a test act while a
// login is still in flight.
class FakePortal : public PLRLoginPortal {
public:
    // How device-token logins end: success, or this error. Held logins wait for release().
    std::optional<platform::Error> tokenError;
    std::optional<platform::Error> dsError;
    // Once tests have logins running, this is read and changed under mutex_, so that a login is
    // either held or answered and cannot slip between the two.
    bool holdTokenLogins = false;
    // Decides both the participant and the token of the next sign-in: 5 gives "device-token-5".
    int64_t dsParticipant = 5;

    void seedPortalLoginWithDSCookie(const std::string &, LoginHandler success,
                                     PLRErrorHandler error) override {
        dsLogins.hit();
        if (dsError)
            return error(*dsError);
        success("device-token-" + std::to_string(dsParticipant), dsParticipant);
    }
    // Recording the token and deciding whether to hold happen under one lock. The handlers run
    // after it is released, since they may call back into this portal and the mutex is not
    // recursive.
    void seedPortalLoginWithDeviceToken(const std::string &token, PLRDataHandler success,
                                        PLRErrorHandler error) override {
        {
            std::lock_guard lock(mutex_);
            tokens.push_back(token);
            if (holdTokenLogins) {
                // The handlers are moved away here, so this branch has to return before finish
                // would use them.
                held.emplace_back(std::move(success), std::move(error));
                tokenLogins.hit();
                return;
            }
        }
        tokenLogins.hit();
        finish(success, error);
    }
    // Counts the replay even when the box has no success handler, and otherwise answers with empty
    // data.
    void replayBoxedRequest(const std::shared_ptr<PLRBoxedRequest> &box) override {
        replays.hit();
        if (auto success = box->successBlock())
            success(platform::Data());
    }
    // The host and path here are the ones that the session cookie in the sign-out test is made to
    // match.
    std::optional<platform::URL> seedPortalURL() const override {
        return platform::URL::fromString("http://portal.test/feedback/sp/");
    }

    // Takes the held handlers out under the lock and runs them after it. The flag is cleared in
    // the same step, so logins that come later are answered at once.
    void release() {
        std::vector<std::pair<PLRDataHandler, PLRErrorHandler>> pending;
        {
            std::lock_guard lock(mutex_);
            holdTokenLogins = false;
            pending.swap(held);
        }
        for (auto &[success, error] : pending)
            finish(success, error);
    }

    Counter dsLogins, tokenLogins, replays;
    std::vector<std::string> tokens;

private:
    // Looks at tokenError when the login ends, not when it starts, so a held login follows the
    // value set by the time of release().
    void finish(const PLRDataHandler &success, const PLRErrorHandler &error) {
        if (tokenError)
            error(*tokenError);
        else
            success(platform::Data());
    }
    std::mutex mutex_;
    std::vector<std::pair<PLRDataHandler, PLRErrorHandler>> held;
};

// Records what the manager reports and answers its questions about participants. The mutex guards
// this state because the manager may call from a thread other than the test's.
class FakeDelegate : public PLRLoginManagerDelegate {
public:
    void didLogInWithUsername(const std::string &username, int64_t participantID) override {
        std::lock_guard lock(mutex_);
        logins.emplace_back(username, participantID);
        current = participantID;
    }
    void didLogOut() override {
        {
            std::lock_guard lock(mutex_);
            ++logouts;
            current.reset();
        }
        // Comes after the state change and outside the lock, so a test woken by loggedOut already
        // sees the new count and no current participant.
        loggedOut.hit();
    }
    std::optional<int64_t> participantIDForUsername(const std::string &username) override {
        std::lock_guard lock(mutex_);
        auto found = users.find(username);
        return found == users.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<int64_t> currentParticipantID() override {
        std::lock_guard lock(mutex_);
        return current;
    }
    void setCurrent(std::optional<int64_t> id) {
        std::lock_guard lock(mutex_);
        current = id;
    }

    std::mutex mutex_;
    // Only "ann" is known at the start; any other name has no participant id.
    std::map<std::string, int64_t> users{{"ann", 5}};
    std::vector<std::pair<std::string, int64_t>> logins;
    int logouts = 0;
    std::optional<int64_t> current;
    Counter loggedOut;
};

// Builds an HTTP 403 error that carries one portal error for each code in its info. {10, 28} gives
// a single error with a list of two, unlike a plain portal error whose own code is 10.
platform::Error portalListError(std::initializer_list<int64_t> codes) {
    platform::Value::Array list;
    for (int64_t code : codes)
        list.push_back(platform::Error(PLRErrorDomain, code).toValue());
    platform::Error error(PLRHTTPErrorDomain, 403);
    error.setInfo(PLRSeedPortalErrorsKey, platform::Value(list));
    return error;
}

// Gives each test a manager wired to a fake portal and a fake delegate. Tests steer the portal's
// answers, start a login or announce a lost session, and wait on a Counter or a promise before
// they check state, because handlers may finish on another thread.
class LoginManagerTest : public plr_test::EnvironmentTest {
protected:
    void SetUp() override { fresh(); }
    // A new manager with a new portal and delegate, and no stored login.
    void fresh() {
        PLRDeviceToken::clearAllDeviceTokens();
        platform::UserDefaults::standard().removeObject(PLRLastSuccessfulLoginKey);
        portal = std::make_shared<FakePortal>();
        delegate = std::make_shared<FakeDelegate>();
        manager = PLRLoginManager::make(portal);
        manager->setDelegate(delegate);
    }
    void TearDown() override { manager.reset(); }

    // A stored participant "ann" (5) with a device token.
    void storeAnn() {
        platform::UserDefaults::standard().setObject(PLRLastSuccessfulLoginKey, platform::Value("ann"));
        PLRDeviceToken::setDeviceToken("ann-token", platform::Value(5));
    }

    // Turns the start-up with its completion into a blocking call. The lambda may capture the
    // local promise by reference because this function does not return until the completion has
    // run.
    std::pair<PLRLoginProblems, PLRStartupUIFlags> startUp() {
        std::promise<std::pair<PLRLoginProblems, PLRStartupUIFlags>> done;
        manager->interactiveStartupWithCompletion([&](PLRLoginProblems problems, PLRStartupUIFlags flags) {
            done.set_value({problems, flags});
        });
        return done.get_future().get();
    }

    // A carrier as the HTTP client announces it; counts its handler calls.
    struct Announced {
        std::shared_ptr<PLRBoxedRequest> box;
        // The tallies are shared with the handlers inside the box, so they stay valid when an
        // Announced is copied or goes away before the handlers run.
        std::shared_ptr<std::atomic<int>> successes = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<std::atomic<int>> errors = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<std::optional<platform::Error>> lastError =
            std::make_shared<std::optional<platform::Error>>();
    };
    // Acts as the HTTP client after a call has lost its session. The returned tallies show which
    // handler ran and how often; ended, when given, is hit by either one.
    Announced announce(Counter *ended = nullptr, bool replay = false) {
        Announced a;
        auto successes = a.successes;
        auto errors = a.errors;
        auto lastError = a.lastError;
        a.box = std::make_shared<PLRBoxedRequest>(
            platform::net::URLRequest(
                *platform::URL::fromString("http://portal.test/feedback/sp/feedback/projects.json")),
            [successes, ended](const platform::Data &) {
                // The tally goes up before ended is hit, so a test woken by ended reads the final
                // number.
                ++*successes;
                if (ended)
                    ended->hit();
            },
            [errors, lastError, ended](const platform::Error &error) {
                *lastError = error;
                ++*errors;
                if (ended)
                    ended->hit();
            });
        platform::Error http = portalListError({16});
        // The failure and the replay mark are set before the notification is posted, so whoever
        // receives the box finds it complete. It holds the HTTP 403 error as well as the portal
        // error 16.
        a.box->setFailure(http, platform::Error(PLRErrorDomain, 16));
        a.box->setReplay(replay);
        platform::NotificationCenter::defaultCenter().post(
            PLRSessionDidBecomeInvalidNotification, a.box.get(),
            platform::Value(
                platform::Value::Dictionary{{PLRNotificationErrorKey, a.box->portalError().toValue()}}));
        return a;
    }

    std::shared_ptr<FakePortal> portal;
    std::shared_ptr<FakeDelegate> delegate;
    std::shared_ptr<PLRLoginManager> manager;
};

TEST_F(LoginManagerTest, InteractiveStartupReportsProblemsAndFlags) {
    // Problems and flags are sums of bits. No user name together with an older legal version gives
    // flags 4 + 2 = 6. Code 10 alone gives problem 4 and codes 10 and 28 give 6, so 28 adds 2.
    struct Case {
        const char *name;
        bool stored;
        std::optional<platform::Error> error;
        int64_t agreedLegal;
        PLRLoginProblems problems;
        PLRStartupUIFlags flags;
        // A login stays pending in the rows where it did not succeed and yet no problem is
        // reported: no user name, and an unsupported URL.
        bool pendingAfter;
    };
    const int64_t current = PLRVConstants::currentVelomarLegalVersion();
    const Case cases[] = {
        {"success", true, std::nullopt, current, 0, 0, false},
        {"success, legal pending", true, std::nullopt, current - 1, 0, 2, false},
        {"no user name", false, std::nullopt, current, 0, 4, true},
        {"no user name, legal pending", false, std::nullopt, current - 1, 0, 6, true},
        {"offline", true,
         platform::Error(platform::kURLErrorDomain, platform::net::URLErrorNotConnectedToInternet), current,
         1, 4, false},
        {"timed out", true, platform::Error(platform::kURLErrorDomain, platform::net::URLErrorTimedOut),
         current, 1, 4, false},
        {"unsupported URL", true,
         platform::Error(platform::kURLErrorDomain, platform::net::URLErrorUnsupportedURL), current, 0, 4,
         true},
        {"403 with 10 and 28", true, portalListError({10, 28}), current, 6, 4, false},
        {"code 10 of the login reply", true, platform::Error(PLRErrorDomain, 10), current, 4, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own manager, since the login state and the pending flag would
        // otherwise carry over from the row before.
        fresh();
        if (c.stored)
            storeAnn();
        auto &defaults = platform::UserDefaults::standard();
        defaults.setInteger(PLRAgreedLegalVersionKey, c.agreedLegal);
        // Set to true beforehand so that a reset during start-up can be noticed.
        defaults.setBool(PLRSuppressPrivacyNoticeKey, true);
        portal->tokenError = c.error;

        auto [problems, flags] = startUp();
        EXPECT_EQ(problems, c.problems);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(manager->loginPending(), c.pendingAfter);
        // Logged in needs both a stored user and a portal that answers without an error.
        EXPECT_EQ(manager->loginState(),
                  c.error || !c.stored ? PLRLoginStateNotLoggedIn : PLRLoginStateLoggedIn);
        // The privacy notice comes back only with a new legal version.
        EXPECT_EQ(defaults.boolForKey(PLRSuppressPrivacyNoticeKey), c.agreedLegal == current);
    }
}

// Follows the stored login through its steps: the name "ann" maps to participant 5 through the
// delegate, and 5 maps to "ann-token", which the portal must receive once.
TEST_F(LoginManagerTest, StartupUsesTheStoredParticipantsToken) {
    storeAnn();
    EXPECT_EQ(startUp().first, 0u);
    ASSERT_EQ(portal->tokens.size(), 1u);
    EXPECT_EQ(portal->tokens[0], "ann-token");
    ASSERT_EQ(delegate->logins.size(), 1u);
    EXPECT_EQ(delegate->logins[0], std::make_pair(std::string("ann"), int64_t(5)));
}

TEST_F(LoginManagerTest, SignInReportsOnlyVersionAndParticipantProblems) {
    portal->dsError = portalListError({10, 28});
    std::promise<std::pair<bool, PLRLoginProblems>> failed;
    // Set by hand so that the check below shows that a failed sign-in clears it.
    manager->setLoginPending(true);
    manager->loginWithUsername("ann", "ticket", [&](bool ok, PLRLoginProblems p) {
        failed.set_value({ok, p});
    });
    EXPECT_EQ(failed.get_future().get(), std::make_pair(false, PLRLoginProblems(6)));
    EXPECT_FALSE(manager->loginPending());

    // Being offline counts as problem 1 at start-up, but a sign-in reports failure with no problem
    // bits.
    portal->dsError =
        platform::Error(platform::kURLErrorDomain, platform::net::URLErrorNotConnectedToInternet);
    std::promise<std::pair<bool, PLRLoginProblems>> offline;
    manager->loginWithUsername("ann", "ticket", [&](bool ok, PLRLoginProblems p) {
        offline.set_value({ok, p});
    });
    EXPECT_EQ(offline.get_future().get(), std::make_pair(false, PLRLoginProblems(0)));

    portal->dsError.reset();
    std::promise<bool> signedIn;
    manager->loginWithUsername("ann", "ticket", [&](bool ok, PLRLoginProblems) { signedIn.set_value(ok); });
    EXPECT_TRUE(signedIn.get_future().get());
    EXPECT_EQ(manager->loginState(), PLRLoginStateLoggedIn);
    // A successful sign-in stores the token under the participant the portal returned and
    // remembers the user name, which is what a later start-up reads.
    EXPECT_EQ(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(5)), "device-token-5");
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(PLRLastSuccessfulLoginKey), "ann");
    // One entry after three attempts: the two failed sign-ins did not reach the delegate.
    ASSERT_EQ(delegate->logins.size(), 1u);
}

// Each task fulfils its own promise, and fulfilling a promise twice throws, so a task that ran a
// second time would not go unnoticed.
TEST_F(LoginManagerTest, PostLoginTasksRunOnceWithTheStateOfTheirLogin) {
    // State 0: queued until the next login, here a failed background start-up (state 2).
    std::promise<PLRLoginState> queued;
    manager->runAfterLogin([&](PLRLoginState s) { queued.set_value(s); });
    EXPECT_EQ(manager->queuedTaskCount(), 1u);
    std::promise<bool> background;
    // Nothing is stored, so this start-up fails, and that outcome is still a result the queued
    // task is told about.
    manager->backgroundStartupWithCompletion([&](bool ok) { background.set_value(ok); });
    EXPECT_FALSE(background.get_future().get());
    EXPECT_EQ(queued.get_future().get(), PLRLoginStateBackgroundLoginFailed);

    // State 2: at once.
    std::promise<PLRLoginState> atOnce;
    manager->runAfterLogin([&](PLRLoginState s) { atOnce.set_value(s); });
    EXPECT_EQ(atOnce.get_future().get(), PLRLoginStateBackgroundLoginFailed);

    // State 1 after a successful start-up.
    manager->setLoginState(PLRLoginStateNotLoggedIn);
    // The state was put back to not logged in first; in the failed state this task would have run
    // at once and not waited for the login.
    std::promise<PLRLoginState> afterLogin;
    manager->runAfterLogin([&](PLRLoginState s) { afterLogin.set_value(s); });
    storeAnn();
    startUp();
    EXPECT_EQ(afterLogin.get_future().get(), PLRLoginStateLoggedIn);
    EXPECT_EQ(manager->queuedTaskCount(), 0u);
}

// Sixteen threads queue 50 tasks each, 800 in all, while some of them change the login state and
// drain the queue. A task lost between the state check and the queue, or taken by two drains,
// would make the total differ.
TEST_F(LoginManagerTest, RacingTasksAndStateChangesRunEveryTaskOnce) {
    constexpr int kThreads = 16, kTasksEach = 50;
    std::atomic<int> runs{0};
    Counter done;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksEach; ++i) {
                manager->runAfterLogin([&](PLRLoginState) {
                    // Raised before done is hit, so the number is complete once waitFor has seen
                    // all the hits.
                    ++runs;
                    done.hit();
                });
                // Threads 0, 4, 8 and 12 do this at every tenth task. At i = 0, 20 and 40 they set
                // not logged in, and at 10 and 30 logged in, so tasks meet both states.
                if (t % 4 == 0 && i % 10 == 0) {
                    manager->setLoginState(i % 20 ? PLRLoginStateLoggedIn : PLRLoginStateNotLoggedIn);
                    manager->_drainLoginTaskQueue();
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    // The threads may have ended in the state that queues, so a last login and a drain are needed
    // to run what is left.
    manager->setLoginState(PLRLoginStateLoggedIn);
    manager->_drainLoginTaskQueue();
    done.waitFor(kThreads * kTasksEach);
    EXPECT_EQ(runs.load(), kThreads * kTasksEach);
    EXPECT_EQ(manager->queuedTaskCount(), 0u);
}

TEST_F(LoginManagerTest, SessionLossesInFlightShareOneReloginAndReplayEachOnce) {
    storeAnn();
    delegate->setCurrent(5);
    manager->setLoginState(PLRLoginStateLoggedIn);
    // Keeps the re-login open until all eight losses have been announced. Answered at once, it
    // could end between two of them, and a second login would then be right.
    portal->holdTokenLogins = true;

    Counter ended;
    std::vector<Announced> calls;
    std::vector<std::thread> threads;
    // Guards the vector only; the announcements themselves run at the same time.
    std::mutex callsMutex;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto a = announce(&ended);
            std::lock_guard lock(callsMutex);
            calls.push_back(a);
        });
    for (auto &thread : threads)
        thread.join();
    for (const auto &a : calls)
        EXPECT_TRUE(a.box->isAccepted());
    // The re-login may start on another thread, so the state is checked only after the portal has
    // seen it.
    portal->tokenLogins.waitFor(1);
    EXPECT_EQ(manager->loginState(), PLRLoginStateNotLoggedIn);
    EXPECT_EQ(ended.count(), 0); // no handler before the replay

    portal->release();
    ended.waitFor(8);
    // Eight lost calls lead to one login but eight replays, and each call's success handler runs
    // once.
    EXPECT_EQ(portal->tokenLogins.count(), 1);
    EXPECT_EQ(portal->replays.count(), 8);
    for (const auto &a : calls) {
        EXPECT_EQ(a.successes->load(), 1);
        EXPECT_EQ(a.errors->load(), 0);
    }
    EXPECT_EQ(manager->loginState(), PLRLoginStateLoggedIn);
}

TEST_F(LoginManagerTest, ReplaysAreRefusedAndFailedReloginKeepsTheReplayQueued) {
    // A replay that meets code 16 again keeps its error handler and starts nothing.
    auto again = announce(nullptr, true);
    // A box that is not accepted leaves the error to its caller. Accepting it again could go on
    // forever if the portal kept answering with code 16.
    EXPECT_FALSE(again.box->isAccepted());
    EXPECT_EQ(manager->queuedTaskCount(), 0u);

    // A failed re-login: the delegate hears of the logout, the replay waits for the next login.
    storeAnn();
    delegate->setCurrent(5);
    portal->tokenError = platform::Error(platform::kURLErrorDomain, platform::net::URLErrorTimedOut);
    Counter ended;
    auto first = announce(&ended);
    // The logout report marks the end of the failed re-login, so the checks below wait for it.
    delegate->loggedOut.waitFor(1);
    EXPECT_TRUE(first.box->isAccepted());
    EXPECT_FALSE(manager->loginPending());
    EXPECT_EQ(manager->queuedTaskCount(), 1u);
    // Neither handler has run: the call is still open and waits in the queue.
    EXPECT_EQ(first.successes->load() + first.errors->load(), 0);

    // The participant signs in again: the replay goes out once.
    delegate->setCurrent(std::nullopt);
    portal->dsParticipant = 5;
    // The same participant, 5, signs in again, so the queued call may go out. No completion is
    // passed, because the end of the replay is awaited instead.
    manager->loginWithUsername("ann", "ticket", nullptr);
    ended.waitFor(1);
    EXPECT_EQ(first.successes->load(), 1);
    EXPECT_EQ(portal->replays.count(), 1);
}

TEST_F(LoginManagerTest, ReplayUnderAnotherParticipantFailsWithTheOriginalError) {
    storeAnn();
    delegate->setCurrent(5);
    // Holds Ann's re-login open so that the other sign-in finishes first.
    portal->holdTokenLogins = true;
    Counter ended;
    auto a = announce(&ended);
    portal->tokenLogins.waitFor(1);
    // Someone else signs in before the re-login ends.
    portal->dsParticipant = 7;
    // The portal reports participant 7, while the waiting call was made for 5. Replaying it would
    // send one participant's request in another's session, so its error handler runs.
    manager->loginWithUsername("bob", "ticket", nullptr);
    ended.waitFor(1);
    EXPECT_EQ(a.successes->load(), 0);
    EXPECT_EQ(a.errors->load(), 1);
    // The caller gets the 403 of its own call, not an error about the login. value_or keeps the
    // check from reading an empty optional if no handler ran.
    EXPECT_EQ(a.lastError->value_or(platform::Error()).code(), 403);
    EXPECT_EQ(portal->replays.count(), 0);
    // Answers the login that is still held, so that its handlers are not left waiting when the
    // test ends.
    portal->release();
}

TEST_F(LoginManagerTest, SignOutDropsReplaysAndClearsTokenAndCookies) {
    storeAnn();
    PLRDeviceToken::setDeviceToken("other-token", platform::Value(9));
    delegate->setCurrent(5);
    auto &cookies = platform::net::HTTPCookieStorage::sharedHTTPCookieStorage();
    // The storage is shared by the whole process, so it is emptied here and again at the end.
    cookies.removeAllCookies();
    auto cookie = [](std::string name, std::string domain, std::string path) {
        platform::net::HTTPCookie c;
        c.name = std::move(name);
        c.value = "v";
        c.domain = std::move(domain);
        c.path = std::move(path);
        return c;
    };
    // The first cookie has the portal's host and path and must go at sign-out. The second belongs
    // to another domain and must stay.
    cookies.setCookie(cookie("_sp_session", "portal.test", "/feedback/sp"));
    cookies.setCookie(cookie("elsewhere", "other.test", "/"));

    // Makes the re-login fail, which leaves the announced call in the queue for logOut to deal
    // with.
    portal->tokenError = platform::Error(platform::kURLErrorDomain, platform::net::URLErrorTimedOut);
    Counter ended;
    auto a = announce(&ended);
    delegate->loggedOut.waitFor(1);
    std::promise<PLRLoginState> plain;
    manager->runAfterLogin([&](PLRLoginState s) { plain.set_value(s); });
    // One replay and one plain task. They are treated differently at sign-out, so both have to be
    // there.
    ASSERT_EQ(manager->queuedTaskCount(), 2u);

    // The failed re-login has already reset the current participant. It is set again so that
    // logOut clears the token of 5 alone and not every token.
    delegate->setCurrent(5);
    manager->logOut();
    ended.waitFor(1);
    // The dropped replay ends through its error handler with the original HTTP error, so its
    // caller is not left without an answer.
    EXPECT_EQ(a.errors->load(), 1);
    EXPECT_EQ(a.successes->load(), 0);
    EXPECT_EQ(a.lastError->value_or(platform::Error()).domain(), PLRHTTPErrorDomain);
    EXPECT_EQ(manager->queuedTaskCount(), 1u); // the plain task stays
    EXPECT_EQ(manager->loginState(), PLRLoginStateNotLoggedIn);
    EXPECT_FALSE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(5)));
    EXPECT_TRUE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(9)));
    ASSERT_EQ(cookies.cookies().size(), 1u);
    EXPECT_EQ(cookies.cookies()[0].name, "elsewhere");
    // The user name outlives the sign-out; only the token is removed.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(PLRLastSuccessfulLoginKey), "ann");

    // Without a current user every token goes.
    delegate->setCurrent(std::nullopt);
    manager->logOut();
    EXPECT_FALSE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(9)));

    // Sets the state and drains by hand, without a portal login, to show that the plain task
    // outlived both sign-outs. It also runs the task before the promise it refers to goes out of
    // scope.
    manager->setLoginState(PLRLoginStateLoggedIn);
    manager->_drainLoginTaskQueue();
    EXPECT_EQ(plain.get_future().get(), PLRLoginStateLoggedIn);
    cookies.removeAllCookies();
}

} // namespace
