// PLRLoginManager: whether the application is logged in to the portal, the logins that get it there
// (start-up and background with the stored device token, sign-in with a sign-on token, and the
// automatic re-login after the portal dropped the session), the queue of work waiting for a login,
// and sign-out.
//
// Invariants:
// - Every write of the state happens under loginStateLock; a task handed to runAfterLogin() is
//   either queued before a login's state change (and run by that login's drain) or sees the new
//   state. Lock order: state lock before task-queue lock, never the other way.
// - Post-login tasks run on the global user-initiated queue, each exactly once, reading the state
//   when they run.
// - Session loss: a carrier announced by a first reply (never a replay) is accepted and ends
//   exactly once: replayed once after the next successful login under the participant it was
//   announced with, or failed with its original error (sign-out, another participant, a failed
//   background start-up). One re-login runs at a time; announcements meanwhile only queue.
// - Completion blocks may be absent; an absent block is not called.
#pragma once

#include <PlumoraData/boxed_request.h>
#include <PlumoraData/http_handlers.h>

#include <foundation/notification_center.h>
#include <foundation/url.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PLRSeedPortalAPI;

using PLRLoginState = int64_t;
inline constexpr PLRLoginState PLRLoginStateNotLoggedIn = 0;
inline constexpr PLRLoginState PLRLoginStateLoggedIn = 1;
inline constexpr PLRLoginState PLRLoginStateBackgroundLoginFailed = 2;

using PLRLoginProblems = uint64_t;
inline constexpr PLRLoginProblems PLRLoginProblemConnectionError = 1;
inline constexpr PLRLoginProblems PLRLoginProblemOutdatedVersion = 2;
inline constexpr PLRLoginProblems PLRLoginProblemNotAParticipant = 4;

using PLRStartupUIFlags = uint64_t;
inline constexpr PLRStartupUIFlags PLRStartupUILegalAgreement = 2;
inline constexpr PLRStartupUIFlags PLRStartupUISignIn = 4;

using PLRPostLoginTask = std::function<void(PLRLoginState)>;

// Told who is logged in; also answers the two questions the manager asks of the data controller.
class PLRLoginManagerDelegate {
public:
    virtual ~PLRLoginManagerDelegate() = default;
    virtual void didLogInWithUsername(const std::string &username, int64_t participantID) = 0;
    virtual void didLogOut() = 0;
    // The participant identifier stored for a user name (the data controller's userForUsername).
    virtual std::optional<int64_t> participantIDForUsername(const std::string &username) = 0;
    // The current user's participant identifier.
    virtual std::optional<int64_t> currentParticipantID() = 0;
};

// What the manager needs of the portal client: the two login calls, the replay of a carrier and
// the portal address whose cookies sign-out removes.
class PLRLoginPortal {
public:
    using LoginHandler = std::function<void(const std::string &deviceToken, int64_t participantID)>;
    virtual ~PLRLoginPortal() = default;
    virtual void seedPortalLoginWithDSCookie(const std::string &ssoToken, LoginHandler success,
                                             PLRErrorHandler error) = 0;
    virtual void seedPortalLoginWithDeviceToken(const std::string &deviceToken, PLRDataHandler success,
                                                PLRErrorHandler error) = 0;
    virtual void replayBoxedRequest(const std::shared_ptr<PLRBoxedRequest> &box) = 0;
    virtual std::optional<platform::URL> seedPortalURL() const = 0;
};

// The portal client as the manager sees it.
std::shared_ptr<PLRLoginPortal> PLRLoginPortalForAPI(std::shared_ptr<PLRSeedPortalAPI> api);

class PLRLoginManager : public std::enable_shared_from_this<PLRLoginManager> {
public:
    using StartupCompletion = std::function<void(PLRLoginProblems, PLRStartupUIFlags)>;
    using BackgroundCompletion = std::function<void(bool success)>;
    using LoginCompletion = std::function<void(bool success, PLRLoginProblems)>;
    using AutoLoginCompletion = std::function<void(bool success, const std::optional<platform::Error> &)>;

    // Not pending, state 0, no tasks; observes PLRSessionDidBecomeInvalidNotification from any
    // sender on the default centre until destroyed.
    static std::shared_ptr<PLRLoginManager> make(std::shared_ptr<PLRLoginPortal> api);
    static std::shared_ptr<PLRLoginManager> make(std::shared_ptr<PLRSeedPortalAPI> api);
    ~PLRLoginManager();

    bool loginPending() const { return loginPending_.load(); }
    void setLoginPending(bool pending) { loginPending_.store(pending); }
    PLRLoginState loginState() const { return loginState_.load(); }
    // Takes loginStateLock.
    void setLoginState(PLRLoginState state);
    std::shared_ptr<PLRLoginPortal> api() const;
    std::shared_ptr<PLRLoginManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<PLRLoginManagerDelegate> delegate);
    size_t queuedTaskCount() const;

    void runAfterLogin(PLRPostLoginTask task);
    void interactiveStartupWithCompletion(StartupCompletion completion);
    void backgroundStartupWithCompletion(BackgroundCompletion completion);
    void loginWithUsername(const std::string &username, const std::string &dsToken,
                           LoginCompletion completion);
    void logOut();
    void autoLoginWithCompletion(AutoLoginCompletion completion);
    void sessionDidBecomeInvalid(const platform::Notification &notification);

    void _drainLoginTaskQueue();
    static bool _errorIncludesOutdatedVersion(const platform::Error &error);
    static bool _errorIncludesNotAParticipant(const platform::Error &error);
    // The connection bit: URL-loading errors -1009, -1006, -1005, -1004, -1003, -1001.
    static bool _errorIsConnectionProblem(const platform::Error &error);

private:
    struct QueuedTask {
        PLRPostLoginTask task;
        std::shared_ptr<PLRBoxedRequest> replay; // set for a session-loss replay
    };

    explicit PLRLoginManager(std::shared_ptr<PLRLoginPortal> api);
    void enqueue(QueuedTask task);
    void dispatchTask(PLRPostLoginTask task);
    QueuedTask replayTask(const std::shared_ptr<PLRBoxedRequest> &box, uint64_t generation);
    void runReplay(const std::shared_ptr<PLRBoxedRequest> &box, uint64_t generation, PLRLoginState state);
    void relogin();
    void setLoggedInAndDrain();

    std::atomic<bool> loginPending_{false};
    std::atomic<PLRLoginState> loginState_{PLRLoginStateNotLoggedIn};
    std::shared_ptr<PLRLoginPortal> api_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<PLRLoginManagerDelegate> delegate_;
    std::mutex loginStateLock_;
    mutable std::mutex taskQueueLock_;
    std::vector<QueuedTask> postLoginTaskQueue_;
    // Guarded by loginStateLock_.
    bool reloginRunning_ = false;
    // Bumped by every sign-out: a replay announced before it fails instead of being sent.
    std::atomic<uint64_t> signOutGeneration_{0};
    platform::ObserverToken sessionObserver_;
};
