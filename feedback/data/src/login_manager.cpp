// PLRLoginManager: the login state machine, the post-login queue and the session-loss replays.
#include <PlumoraData/constants.h>
#include <PlumoraData/device_token.h>
#include <PlumoraData/log.h>
#include <PlumoraData/login_manager.h>
#include <PlumoraData/portal_errors.h>

#include <dispatch/queue.h>
#include <foundation/user_defaults.h>
#include <net/cookies.h>
#include <net/url_error.h>

#include <algorithm>
#include <iterator>

namespace {

// Signs a participant in with a stored device token or a fresh sign-in token, and holds work back
// until a login has ended. Tasks that come while the state is not-logged-in wait in a queue; a
// finished login sets the state and then drains the queue onto a global dispatch queue. A lost
// session queues the failed request as a replay and starts one re-login, after which runReplay
// decides whether it may still be sent. Where both locks are held, loginStateLock_ is taken before
// taskQueueLock_.
const platform::QueueRef &loginQueue() { return platform::Queue::global(platform::QoS::UserInitiated); }

// Whether a cookie of the store belongs to the host (its domain, or a parent domain it was set for).
bool cookieBelongsToHost(const platform::net::HTTPCookie &cookie, const std::string &host) {
    if (cookie.domain == host)
        return true;
    if (cookie.hostOnly || host.size() <= cookie.domain.size())
        return false;
    // The dot test demands a whole label before the domain. For domain b.c, host a.b.c has '.' at
    // index 5 - 3 - 1 = 1 and matches, while ab.c has 'a' at index 0 and does not.
    return host.ends_with(cookie.domain) && host[host.size() - cookie.domain.size() - 1] == '.';
}

} // namespace

std::shared_ptr<PLRLoginManager> PLRLoginManager::make(std::shared_ptr<PLRLoginPortal> api) {
    std::shared_ptr<PLRLoginManager> manager(new PLRLoginManager(std::move(api)));
    std::weak_ptr<PLRLoginManager> weak = manager;
    // Without a queue: the observer runs inside the client's post, so it can accept the carrier
    // before the client would call the error handler.
    manager->sessionObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        PLRSessionDidBecomeInvalidNotification, nullptr, [weak](const platform::Notification &notification) {
            if (auto self = weak.lock())
                self->sessionDidBecomeInvalid(notification);
        });
    return manager;
}

PLRLoginManager::PLRLoginManager(std::shared_ptr<PLRLoginPortal> api) : api_(std::move(api)) {}

// Replays still waiting end with their original error, so no call is left without an ending.
PLRLoginManager::~PLRLoginManager() {
    sessionObserver_.remove();
    for (const auto &queued : postLoginTaskQueue_)
        if (queued.replay)
            if (auto error = queued.replay->errorBlock())
                error(queued.replay->failure());
}

void PLRLoginManager::setLoginState(PLRLoginState state) {
    // The state is atomic and can be read without the lock; changes take it so that they cannot
    // fall between another method's state test and its queue push.
    std::lock_guard lock(loginStateLock_);
    loginState_.store(state);
}

std::shared_ptr<PLRLoginPortal> PLRLoginManager::api() const { return api_; }

std::shared_ptr<PLRLoginManagerDelegate> PLRLoginManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void PLRLoginManager::setDelegate(std::weak_ptr<PLRLoginManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

size_t PLRLoginManager::queuedTaskCount() const {
    std::lock_guard lock(taskQueueLock_);
    return postLoginTaskQueue_.size();
}

// ---- The post-login queue ----

void PLRLoginManager::dispatchTask(PLRPostLoginTask task) {
    auto self = shared_from_this();
    // The state is read when the task runs, not when it is dispatched, so a drained task can still
    // be handed not-logged-in if the session was lost meanwhile.
    loginQueue()->async([self, task = std::move(task)] { task(self->loginState_.load()); });
}

void PLRLoginManager::enqueue(QueuedTask task) {
    // Held from the test to the push. Otherwise a login could set its state and drain in between,
    // leaving the task in a queue that had just been emptied. After a failed background login
    // tasks also run at once.
    std::lock_guard stateLock(loginStateLock_);
    if (loginState_.load() != PLRLoginStateNotLoggedIn) {
        dispatchTask(std::move(task.task));
        return;
    }
    std::lock_guard queueLock(taskQueueLock_);
    postLoginTaskQueue_.push_back(std::move(task));
}

void PLRLoginManager::runAfterLogin(PLRPostLoginTask task) {
    if (task)
        enqueue({std::move(task), nullptr});
}

void PLRLoginManager::_drainLoginTaskQueue() {
    // Tasks are just dispatched here and run later without this lock, so a replay can put itself
    // back in the queue.
    std::lock_guard lock(taskQueueLock_);
    for (auto &queued : postLoginTaskQueue_)
        dispatchTask(std::move(queued.task));
    postLoginTaskQueue_.clear();
}

void PLRLoginManager::setLoggedInAndDrain() {
    // The state must change before the drain: a task arriving between the two is then dispatched
    // at once. The other way round it would be queued and stay until the next drain.
    setLoginState(PLRLoginStateLoggedIn);
    _drainLoginTaskQueue();
}

// ---- Device-token login and the three start paths ----

void PLRLoginManager::autoLoginWithCompletion(AutoLoginCompletion completion) {
    if (!completion)
        completion = [](bool, const std::optional<platform::Error> &) {};
    auto self = shared_from_this();
    loginQueue()->async([self, completion] {
        // A login needs the last username, its participant number from the delegate and a device
        // token for that number. If one is absent the result is false without an error, which
        // tells callers that no login was tried.
        auto username = platform::UserDefaults::standard().stringForKey(PLRLastSuccessfulLoginKey);
        if (!username || username->empty())
            return completion(false, std::nullopt);
        auto delegate = self->delegate();
        std::optional<int64_t> participantID =
            delegate ? delegate->participantIDForUsername(*username) : std::nullopt;
        if (!participantID)
            return completion(false, std::nullopt);
        auto token = PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(*participantID));
        if (!token)
            return completion(false, std::nullopt);
        std::weak_ptr<PLRLoginManager> weak = self;
        self->api_->seedPortalLoginWithDeviceToken(
            *token,
            [weak, completion, name = *username, id = *participantID](const platform::Data &) {
                // Told before the completion runs, and so before the queue drains, because
                // runReplay asks the delegate for the current participant.
                if (auto manager = weak.lock())
                    if (auto told = manager->delegate())
                        told->didLogInWithUsername(name, id);
                completion(true, std::nullopt);
            },
            [completion](const platform::Error &error) { completion(false, error); });
    });
}

void PLRLoginManager::interactiveStartupWithCompletion(StartupCompletion completion) {
    loginPending_.store(true);
    auto self = shared_from_this();
    autoLoginWithCompletion([self, completion](bool success, const std::optional<platform::Error> &error) {
        PLRLoginProblems problems = 0;
        if (success) {
            self->loginPending_.store(false);
            self->setLoggedInAndDrain();
        } else if (error) {
            // problems is a bit set, so one error can carry several. A timeout gives the
            // connection bit, clears the pending flag and still asks for the sign-in screen
            // through flags.
            if (_errorIsConnectionProblem(*error))
                problems |= PLRLoginProblemConnectionError;
            if (_errorIncludesOutdatedVersion(*error))
                problems |= PLRLoginProblemOutdatedVersion;
            if (_errorIncludesNotAParticipant(*error))
                problems |= PLRLoginProblemNotAParticipant;
            // Without a recognised problem the sign-in screen follows, and its login ends the
            // pending state.
            if (problems != 0)
                self->loginPending_.store(false);
        }
        auto &defaults = platform::UserDefaults::standard();
        PLRStartupUIFlags flags = success ? 0 : PLRStartupUISignIn;
        // Checked on success too: with agreed version 3 and current version 4, a good login
        // returns just the legal flag and a failed one both flags.
        if (defaults.integerForKey(PLRAgreedLegalVersionKey) < PLRVConstants::currentVelomarLegalVersion()) {
            defaults.setBool(PLRSuppressPrivacyNoticeKey, false);
            flags |= PLRStartupUILegalAgreement;
        }
        if (completion)
            completion(problems, flags);
    });
}

void PLRLoginManager::backgroundStartupWithCompletion(BackgroundCompletion completion) {
    loginPending_.store(true);
    auto self = shared_from_this();
    autoLoginWithCompletion([self, completion](bool success, const std::optional<platform::Error> &) {
        self->loginPending_.store(false);
        // The state leaves not-logged-in even on failure, so waiting tasks run and are told of it,
        // and replays among them end with their original error.
        self->setLoginState(success ? PLRLoginStateLoggedIn : PLRLoginStateBackgroundLoginFailed);
        self->_drainLoginTaskQueue();
        if (completion)
            completion(success);
    });
}

void PLRLoginManager::loginWithUsername(const std::string &username, const std::string &dsToken,
                                        LoginCompletion completion) {
    auto self = shared_from_this();
    api_->seedPortalLoginWithDSCookie(
        dsToken,
        [self, username, completion](const std::string &deviceToken, int64_t participantID) {
            self->loginPending_.store(false);
            // Token and username are what autoLoginWithCompletion reads at a later start. They are
            // stored, and the delegate told, before the drain, so replays are checked against the
            // new participant.
            PLRDeviceToken::setDeviceToken(deviceToken, platform::Value(participantID));
            platform::UserDefaults::standard().setObject(PLRLastSuccessfulLoginKey,
                                                         platform::Value(username));
            if (auto delegate = self->delegate())
                delegate->didLogInWithUsername(username, participantID);
            self->setLoggedInAndDrain();
            if (completion)
                completion(true, 0);
        },
        [self, completion](const platform::Error &error) {
            self->loginPending_.store(false);
            // The login state and the queue are untouched on failure, so waiting tasks stay for
            // the next try. An error that neither test recognises gives false with problems 0.
            PLRLoginProblems problems = 0;
            if (_errorIncludesOutdatedVersion(error))
                problems |= PLRLoginProblemOutdatedVersion;
            if (_errorIncludesNotAParticipant(error))
                problems |= PLRLoginProblemNotAParticipant;
            if (completion)
                completion(false, problems);
        });
}

// ---- Sign-out ----

void PLRLoginManager::logOut() {
    if (auto base = api_->seedPortalURL(); base && base->host()) {
        auto &storage = platform::net::HTTPCookieStorage::sharedHTTPCookieStorage();
        std::string host = *base->host();
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        for (const auto &cookie : storage.cookies())
            if (cookieBelongsToHost(cookie, host))
                storage.deleteCookie(cookie);
    }

    std::vector<QueuedTask> dropped;
    {
        // State, generation and queue change under one hold, so a session loss is stamped wholly
        // before or wholly after the sign-out. The new generation also stops replays that were
        // already dispatched but have not yet been checked.
        std::lock_guard stateLock(loginStateLock_);
        loginState_.store(PLRLoginStateNotLoggedIn);
        signOutGeneration_.fetch_add(1);
        std::lock_guard queueLock(taskQueueLock_);
        // Plain tasks stay for the next login and replays are taken out, both in order: [A, r1, B,
        // r2] leaves [A, B] and drops [r1, r2].
        auto replays = std::stable_partition(postLoginTaskQueue_.begin(), postLoginTaskQueue_.end(),
                                             [](const QueuedTask &t) { return !t.replay; });
        std::move(replays, postLoginTaskQueue_.end(), std::back_inserter(dropped));
        postLoginTaskQueue_.erase(replays, postLoginTaskQueue_.end());
    }
    // Outside the locks: an error handler may call back into the manager.
    for (const auto &queued : dropped)
        if (auto error = queued.replay->errorBlock())
            error(queued.replay->failure());

    auto delegate = this->delegate();
    if (auto participant = delegate ? delegate->currentParticipantID() : std::nullopt)
        PLRDeviceToken::clearDeviceTokenForParticipantID(platform::Value(*participant));
    else
        PLRDeviceToken::clearAllDeviceTokens();
    if (delegate)
        delegate->didLogOut();
}

// ---- Session loss ----

void PLRLoginManager::sessionDidBecomeInvalid(const platform::Notification &notification) {
    auto box = PLRBoxedRequest::fromNotification(notification);
    // A replay that meets code 16 again keeps its error handler: the call never loops.
    if (box && box->isReplay())
        return;
    if (box) {
        // From here this class must bring the request to its end, by a replay or by its failure.
        box->accept();
        auto delegate = this->delegate();
        box->setParticipantID(delegate ? delegate->currentParticipantID() : std::nullopt);
    }
    bool startRelogin = false;
    {
        std::lock_guard lock(loginStateLock_);
        loginState_.store(PLRLoginStateNotLoggedIn);
        if (box) {
            std::lock_guard queueLock(taskQueueLock_);
            postLoginTaskQueue_.push_back(replayTask(box, signOutGeneration_.load()));
        }
        // Requests that fail together share one re-login: the first sets reloginRunning_, later
        // ones just join the queue. The call itself is made after the lock is released.
        startRelogin = !reloginRunning_;
        reloginRunning_ = true;
    }
    if (startRelogin)
        relogin();
}

PLRLoginManager::QueuedTask PLRLoginManager::replayTask(const std::shared_ptr<PLRBoxedRequest> &box,
                                                        uint64_t generation) {
    // The manager owns the queue, so a strong pointer in the task would form a cycle. The box is
    // also given as the second member, which is how logOut and the destructor tell replays from
    // plain tasks.
    std::weak_ptr<PLRLoginManager> weak = weak_from_this();
    return {[weak, box, generation](PLRLoginState state) {
                if (auto self = weak.lock())
                    self->runReplay(box, generation, state);
                else if (auto error = box->errorBlock())
                    error(box->failure());
            },
            box};
}

void PLRLoginManager::runReplay(const std::shared_ptr<PLRBoxedRequest> &box, uint64_t generation,
                                PLRLoginState state) {
    auto fail = [&box] {
        if (auto error = box->errorBlock())
            error(box->failure());
    };
    // A sign-out since the request was queued ends it, even if the same participant has signed in
    // again.
    if (generation != signOutGeneration_.load())
        return fail();
    if (state == PLRLoginStateNotLoggedIn) {
        // Another session loss came in between the drain and this run: wait for its re-login.
        std::lock_guard stateLock(loginStateLock_);
        // Tested again under the lock, because the state passed in may be out of date. If a login
        // has ended by now the replay goes on with the new state; otherwise it is queued with its
        // old generation, so a sign-out in between still counts.
        if (loginState_.load() == PLRLoginStateNotLoggedIn) {
            std::lock_guard queueLock(taskQueueLock_);
            postLoginTaskQueue_.push_back(replayTask(box, generation));
            return;
        }
        state = loginState_.load();
    }
    if (state != PLRLoginStateLoggedIn)
        return fail();
    auto delegate = this->delegate();
    // Keeps one participant's request from being sent under another's login; two unknown
    // participants count as equal.
    if (box->participantID() != (delegate ? delegate->currentParticipantID() : std::nullopt))
        return fail();
    api_->replayBoxedRequest(box);
}

void PLRLoginManager::relogin() {
    loginPending_.store(true);
    auto self = shared_from_this();
    autoLoginWithCompletion([self](bool success, const std::optional<platform::Error> &) {
        self->loginPending_.store(false);
        {
            // The flag and the state change together. A request queued before this block is
            // drained below on success; a session loss after it finds the flag cleared and starts
            // its own re-login.
            std::lock_guard lock(self->loginStateLock_);
            self->reloginRunning_ = false;
            if (success)
                self->loginState_.store(PLRLoginStateLoggedIn);
        }
        if (success) {
            self->_drainLoginTaskQueue();
        } else if (auto delegate = self->delegate()) {
            // The replays stay queued until some later login succeeds.
            delegate->didLogOut();
        }
    });
}

// ---- Error tests ----

bool PLRLoginManager::_errorIncludesOutdatedVersion(const platform::Error &error) {
    return PLRErrorHasPortalErrorCode(error, PLRPortalErrorOutdatedVersion);
}

bool PLRLoginManager::_errorIncludesNotAParticipant(const platform::Error &error) {
    return error.is(PLRErrorDomain, PLRPortalErrorNotAParticipant) ||
           PLRErrorHasPortalErrorCode(error, PLRPortalErrorNotAParticipant);
}

bool PLRLoginManager::_errorIsConnectionProblem(const platform::Error &error) {
    using namespace platform::net;
    // Codes have meaning just within their domain, so an equal number from another domain must not
    // match the cases below.
    if (error.domain() != platform::kURLErrorDomain)
        return false;
    switch (error.code()) {
    case URLErrorNotConnectedToInternet:
    case URLErrorDNSLookupFailed:
    case URLErrorNetworkConnectionLost:
    case URLErrorCannotConnectToHost:
    case URLErrorCannotFindHost:
    case URLErrorTimedOut:
        return true;
    default:
        return false;
    }
}
