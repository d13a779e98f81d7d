// ZTMZenthraExternal: the sign-in flow controller. It validates a request, makes and configures a
// dialog from the host delegate's answers, shows and hides it with notices, sends the authentication
// when the user signs in, turns the reply into a sign-on token and a service ticket, shows recoverable
// errors in alerts while the dialog stays, reports the end of every sign-in, keeps the dialog after a
// success when the host asks, cancels, reacts to the background, and verifies tickets.
//
// Invariants:
// - Main thread only for the dialog, the alerts and the state; replies arrive there.
// - A cancelled request's reply reports nothing: cancelRequests already reported -200060 once.
// - "CancelRequests" is posted with this controller as sender; handlers of other senders ignore it.
// - The delegate is not retained.
#pragma once

#include <ZTMSignInDialogProtocol.h>
#include <ZTMZenthraPrivate.h>
#include <Zenthra/ZTMAuthenticationResponse.h>
#include <Zenthra/ZTMExternalZenthraDelegate.h>

#include <Panelry/alert.h>

#include <foundation/error.h>
#include <foundation/notification_center.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ZTMServiceTicket;
class ZTMHTTPExternalAuthenticationHandler;

class ZTMZenthraExternal : public ZTMZenthraPrivate,
                           public ZTMSignInDialogDelegate,
                           public Panelry::AlertViewDelegate {
public:
    // initWithMasterObject: observes the application going to the background.
    static std::shared_ptr<ZTMZenthraExternal> make(ZTMZenthra *masterObject);
    explicit ZTMZenthraExternal(ZTMZenthra *masterObject);
    ~ZTMZenthraExternal() override;

    // Throws "InvalidDelegateException" for an object that does not adopt the protocol.
    void setDelegate(const std::shared_ptr<ZTMObject> &delegate);
    std::shared_ptr<ZTMExternalZenthraDelegate> delegate() const;

    void
    authenticateRunningOnMainThreadWithRequest(const ZTMExternalAuthenticationRequestRef &request) override;
    void authenticateWithRequest(const ZTMExternalAuthenticationRequestRef &request,
                                 std::optional<std::string> password) override;
    void sendAuthenticationRequest(const ZTMExternalAuthenticationRequestRef &request,
                                   const std::optional<std::string> &password);
    void verifyServiceTicket(const ZTMTicketVerificationRequestRef &request) override;
    void cancelRequests() override;
    std::optional<platform::Error> hideZenthraSignInDialog() override;
    bool shouldUseOldEncryptionFormat() const override;
    bool shouldReleaseOnMemoryWarning() const { return false; }

    // The current dialog, made and configured from the delegate's answers when there is none (null
    // when no maker is installed for the kind).
    ZTMSignInDialogRef signInDialog();
    // The current dialog without making one.
    ZTMSignInDialogRef currentSignInDialog() const { return signInDialog_; }
    const std::set<std::shared_ptr<Panelry::AlertView>> &shownAlerts() const { return shownAlerts_; }
    int zenthraState() const { return zenthraState_; }
    bool signInAnimated();
    Panelry::ViewControllerRef parentViewController();
    void showSignIn();
    void hideSignIn();

    void reportError(const std::optional<platform::Error> &error);
    void returnServiceTicket(const std::shared_ptr<ZTMServiceTicket> &ticket);
    void returnAuthenticationError(const platform::Error &error);
    void returnVerificationError(const platform::Error &error);
    void returnAuthenticationResponse(const ZTMAuthenticationResponseRef &response);
    void returnVerificationResponse(const ZTMTicketVerificationResponseRef &response);
    void applicationDidEnterBackground();

    // ---- The dialog's reports ----
    void onSignIn(ZTMSignInDialogProtocol &dialog, const std::optional<std::string> &password) override;
    void onSignInCancel(ZTMSignInDialogProtocol &dialog) override;
    void onDorvask(ZTMSignInDialogProtocol &dialog) override;
    void signInDialogWillBecomeEnabled() override;
    void signInDialogDidBecomeEnabled() override;
    void signInDialogWillBecomeDisabled() override;
    void signInDialogDidBecomeDisabled() override;

    // ---- Alerts ----
    void didDismissWithButtonIndex(Panelry::AlertView &alert, int index) override;

protected:
    std::shared_ptr<ZTMSettings> makeSettings() override;
    std::shared_ptr<ZTMProvisionManagerProtocol>
    makeProvisionManager(const std::shared_ptr<ZTMSettings> &settings,
                         const std::shared_ptr<ZTMKeychainManager> &keychain) override;

private:
    std::shared_ptr<ZTMZenthraExternal> self();
    ZTMSignInDialogRef makeCustomDialog(ZTMExternalZenthraDelegate &delegate, ZTMZenthra &master);
    ZTMSignInDialogRef makeStandardDialog(ZTMExternalZenthraDelegate &delegate, ZTMZenthra &master);
    void completeAuthentication(const std::shared_ptr<ZTMHTTPExternalAuthenticationHandler> &handler,
                                const std::optional<platform::Value::Dictionary> &response,
                                const std::optional<platform::Error> &error);
    void showAlert(const std::string &message, const std::string &cancelTitle,
                   const std::vector<std::string> &otherTitles, int tag);
    void dismissAllAlerts();
    void relayDialogNotice(const char *willLog, const char *informLog,
                           void (ZTMExternalZenthraDelegate::*notice)(ZTMZenthra &));
    void startObserving();

    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZTMExternalZenthraDelegate> delegate_;
    ZTMSignInDialogRef signInDialog_;
    std::set<std::shared_ptr<Panelry::AlertView>> shownAlerts_;
    int zenthraState_ = 0;
    platform::ObserverToken backgroundToken_;
};
