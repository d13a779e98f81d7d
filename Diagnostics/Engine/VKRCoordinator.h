// VKRCoordinator: one diagnostics session: the devices under test, the user's answer to the terms,
// the enrolment and profile of every device with the diagnostics server, and one status loop per
// device that reports the device's state and carries out the server's command.
//
// Invariants:
// - The device list is replaced whole under a lock (readers take a copy), so racing exits lose
//   no removal.
// - Every wait is on the platform clock; a loop waits only inside a handler, the status request,
//   the back-off, the network wait and the exit.
// - The network wait is a condition on "the awaited network is reachable": a change that makes it
//   true frees every waiter at once and none is left over; the prompt hides with the last waiter.
// - Leaving cancels only the leaving device's transfers.
#pragma once

#include "VKRDevice.h"
#include "VKRDeviceState.h"

#include <VKRCommandResponse.h>
#include <VKRMainViewController.h>
#include <VKRReachability.h>

#include <dispatch/semaphore.h>

#include <foundation/clock.h>
#include <foundation/error.h>
#include <foundation/notification_center.h>
#include <foundation/value.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Diagnostics {

class VKRConnectionManager;
class VKRTestManager;

// What the network-disconnected prompt of the local screen does.
class VKRNetworkPrompt {
public:
    virtual ~VKRNetworkPrompt() = default;
    virtual void showNetworkDisconnect(int networkType) = 0;
    virtual void hideNetworkDisconnect() = 0;
};

enum VKRNetworkType : int { kVKRNetworkTypeAny = 0, kVKRNetworkTypeWiFi = 1 };

inline constexpr const char *kVKRFieldDiagnosticsErrorDomain = "com.corvane.FieldDiagnostics";
inline constexpr int64_t kVKRResultsNotAcceptedError = -1003;

// How long the waits of the loop last.
inline constexpr platform::Duration kVKRStartWait = std::chrono::seconds(5);
inline constexpr platform::Duration kVKRUploadWait = std::chrono::seconds(5);
inline constexpr platform::Duration kVKRExitWait = std::chrono::seconds(14);
// How long a new session's start waits for the old session's loops to return.
inline constexpr platform::Duration kVKROldSessionWait = std::chrono::seconds(25);

using VKRDeviceList = std::vector<std::shared_ptr<VKRDevice>>;

class VKRCoordinator : public VKRMainViewControllerDelegate,
                       public std::enable_shared_from_this<VKRCoordinator> {
public:
    // The session's devices: the phone first, then the paired wrist devices.
    static VKRDeviceList makeDeviceList();
    explicit VKRCoordinator(VKRDeviceList devices = makeDeviceList());
    ~VKRCoordinator() override;

    // The local screen (display and network prompt; either may be none).
    void setViewController(std::shared_ptr<VKRDisplay> display, std::shared_ptr<VKRNetworkPrompt> prompt);
    // The main status screen as the local display, prompt and terms, and its delegate.
    void setMainViewController(const std::shared_ptr<VKRMainViewController> &screen);

    // Starts a session from the opening URL's host: none shows the failure, "IN_CURRENT_SESSION"
    // changes nothing, any other identifier becomes the session's and the terms are shown again.
    void startWithSessionID(const std::optional<std::string> &sessionID);

    VKRDeviceList devices() const;
    void setDevices(VKRDeviceList devices);
    // Removes one device (compared by identity) from the list as it is now.
    void removeDevice(const std::shared_ptr<VKRDevice> &device);

    std::atomic<bool> inBackground{false};

    // ---- The main screen's delegate ----
    void didAgreeToTermsAndConditionsWithMultipleDevices(bool multipleDevices) override;
    void didPressCloseButton() override;
    bool hasMultipleDevices() override;

    // ---- The start steps (blocking) ----
    bool enrollDevices();
    bool profileDevices();
    void startRunLoops();

    // ---- The status loop ----
    void runLoopForDevice(const std::shared_ptr<VKRDevice> &device);
    std::shared_ptr<VKRCommandResponse> getNextCommandWithDevice(const std::shared_ptr<VKRDevice> &device);
    // One command of the server through its guard and handler; false when the loop ends with it.
    bool carryOutCommand(const std::shared_ptr<VKRDevice> &device,
                         const std::shared_ptr<VKRCommandResponse> &reply);
    void idleWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data);
    void updateUIWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data,
                            double progress);
    void startNewTest(const std::optional<int64_t> &testID, const std::shared_ptr<VKRDevice> &device,
                      const platform::Value &data);
    void sendTestResultsWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data);
    void pauseWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data);
    void resumeWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data);
    void continueWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data);
    void abortWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data);
    void archiveWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data);
    void unenrollWithDevice(const std::shared_ptr<VKRDevice> &device);
    void exitWithDevice(const std::shared_ptr<VKRDevice> &device);
    void signalDeviceForExit(const std::shared_ptr<VKRDevice> &device);

    // Uploads the current test's results; the completion runs exactly once.
    void sendTestResultsWithDevice(const std::shared_ptr<VKRDevice> &device,
                                   std::function<void(const std::optional<platform::Error> &)> completion);
    void handleErrorForDevice(const std::shared_ptr<VKRDevice> &device, bool critical);
    void backoffForDevice(const std::shared_ptr<VKRDevice> &device, bool interruptible);
    // The length of a back-off by the counter (and of the pause after the n-th error round).
    static platform::Duration backoffLength(int counter, bool interruptible);
    static bool isNetworkErrorCode(int64_t code);
    void checkNetworkError(int64_t code, const std::function<void()> &reconnect);
    void showNetworkDetectionViewControllerForType(int networkType);
    // Follows the local Wi-Fi monitor from now on (its changes arrive on this thread's run loop).
    void startReachability();
    // A reachability status (0 none, 1 Wi-Fi, 2 other) as the monitor reports it.
    void reachabilityChanged(int status);
    bool wifiReachable() const;
    bool networkReachable() const;

    // Waits until every loop and start block begun here has returned; false when the time ran out
    // first.
    bool waitForLoops(platform::Duration timeout);
    // The number of the current session (each new identifier makes a new one).
    uint64_t session() const { return session_; }
    // Whether the calling loop or start block belongs to an earlier session than the current one.
    bool stale() const;
    // Sets the device's state unless the caller is stale (false then, nothing changed).
    bool setState(const std::shared_ptr<VKRDevice> &device, int state);
    size_t runningLoops() const;
    // Whether the device's identifier still waits for its upload to report.
    bool isSendingFiles(const std::optional<std::string> &deviceID) const;

private:
    // The session the calling thread's loop or start block runs for (0: none).
    static uint64_t &callerSession();
    // Starts a new session: wakes every waiter of the old one (without cancelling anything), and
    // the devices go back to `state`.
    void beginSession(int state);
    void pauseAfterErrorRound(const std::shared_ptr<VKRDevice> &device);
    void passedGuard(const std::shared_ptr<VKRDevice> &device);
    void showFailure(const std::shared_ptr<VKRDevice> &device, const char *key);
    void uploadFile(const std::shared_ptr<VKRDevice> &device, const std::string &path, int64_t testID,
                    std::function<void(const std::optional<platform::Error> &)> completion);
    void startStepsInBackground();

    mutable std::mutex devicesMutex_;
    VKRDeviceList devices_;
    std::shared_ptr<VKRDisplay> display_;
    std::shared_ptr<VKRNetworkPrompt> prompt_;
    std::function<void()> showTerms_;

    std::shared_ptr<VKRReachability> reachability_;
    platform::ObserverToken reachabilityToken_;
    mutable std::mutex networkMutex_;
    platform::ClockCondition networkChanged_;
    int reachabilityStatus_ = 1;
    int presentedNetworkType_ = kVKRNetworkTypeAny;
    int networkWaiters_ = 0;
    bool stopping_ = false;

    platform::Semaphore allowDeviceExitSemaphore_{0};

    mutable std::mutex sendingMutex_;
    std::vector<std::string> devicesSendingFiles_;

    mutable std::mutex loopsMutex_;
    platform::ClockCondition loopsChanged_;
    size_t loops_ = 0;
    size_t starts_ = 0;

    // Guards the session number against the state changes of the loops.
    mutable std::mutex sessionMutex_;
    std::atomic<uint64_t> session_{0};
};

} // namespace Diagnostics
