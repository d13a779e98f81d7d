/*
 * Runs a sign-in from the host's request to the host's answer: it validates the request, picks and
 * shows a dialog, sends the credentials, and turns the reply into a service ticket or an error.
 * Results go to the delegate through returnAuthenticationResponse, which also decides whether the
 * dialog closes. The flow shares signInDialog_, shownAlerts_ and zenthraState_, where state 1
 * means that the host asked to keep the dialog open after a success. Ticket verification is a
 * separate, shorter path without a dialog. Callbacks hold the controller weakly, so late replies
 * after its end are dropped.
 */
#include "ZTMZenthraExternal.h"

#include "ZTMExternalInitialToken.h"
#include "ZTMExternalProvisionManager.h"
#include "ZTMExternalSettings.h"
#include "ZTMSignInDialogInstall.h"
#include <Zenthra/ZTMZenthra.h>

#include <ZTMBaseLocale.h>
#include <ZTMHTTPAuthenticationHandler.h>
#include <ZTMResources.h>
#include <ZTMSSOToken.h>
#include <ZTMServiceTicket.h>
#include <Zenthra/ZTMZenthraErrors.h>

#include <ZTFLog.h>
#include <ZTFPrincipal.h>

#include <Panelry/application.h>
#include <dispatch/queue.h>
#include <foundation/text.h>

using platform::Error;

namespace {

// One tag serves all three errors whose alert offers the reset page: wrong credentials, password
// reset and disabled account. Other alerts carry their own error code as the tag, so they are
// never taken for this kind.
constexpr int kDorvaskAlertTag = static_cast<int>(kZTMErrorWrongCredentials);

bool isEmpty(const std::optional<std::string> &s) { return !s || s->empty(); }

std::string localized(std::string_view key) { return ZTMBaseLocale::localizedString(key); }

// any_cast matches the stored type exactly and does not follow inheritance. A pointer stored as a
// subclass of Button therefore gives null here; the host has to store it as shared_ptr<Button>
// itself.
template <typename T> std::shared_ptr<T> anyPointer(const std::any &value) {
    if (const auto *p = std::any_cast<std::shared_ptr<T>>(&value))
        return *p;
    return nullptr;
}

// The host's control: a bar button item or a button; anything else is dropped.
ZTMCustomDialogControl controlFromAnswer(const std::any &answer) {
    return {anyPointer<Panelry::BarButtonItem>(answer), anyPointer<Panelry::Button>(answer)};
}

// Tells an empty answer from an unusable one. An empty any and a null shared_ptr<Button> both give
// true, while a value of an unrelated type gives false, although controlFromAnswer finds no
// control in it either.
bool isNullAnswer(const std::any &answer) {
    if (!answer.has_value())
        return true;
    if (const auto *p = std::any_cast<std::shared_ptr<Panelry::BarButtonItem>>(&answer))
        return !*p;
    if (const auto *p = std::any_cast<std::shared_ptr<Panelry::Button>>(&answer))
        return !*p;
    return false;
}

} // namespace

// Controllers are to be created here and not through the constructor alone, since observation
// starts only after construction. The shared resources and the dialog makers are set up once per
// process, before the first controller exists; later calls wait for or skip that step.
std::shared_ptr<ZTMZenthraExternal> ZTMZenthraExternal::make(ZTMZenthra *masterObject) {
    static std::once_flag resources;
    std::call_once(resources, [] {
        ZTMLocale::initResources();
        ZTMInstallSignInDialogMakers();
    });
    auto controller = std::make_shared<ZTMZenthraExternal>(masterObject);
    controller->startObserving();
    return controller;
}

ZTMZenthraExternal::ZTMZenthraExternal(ZTMZenthra *masterObject) : ZTMZenthraPrivate(masterObject) {}

// Alerts and the dialog may still be held elsewhere when the controller goes, so each is detached
// from it first. The background observer is removed before that, so that no notification arrives
// during the teardown.
ZTMZenthraExternal::~ZTMZenthraExternal() {
    backgroundToken_.remove();
    for (const auto &alert : shownAlerts_)
        alert->setDelegate({});
    if (signInDialog_)
        signInDialog_->setDelegate({});
}

// Needs an object already owned by a shared_ptr, because self() relies on shared_from_this; called
// from the constructor it would throw. The weak capture keeps the notification centre from
// extending the controller's life.
void ZTMZenthraExternal::startObserving() {
    std::weak_ptr<ZTMZenthraExternal> weak = self();
    backgroundToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kApplicationDidEnterBackgroundNotification, nullptr, [weak](const platform::Notification &) {
            if (auto controller = weak.lock())
                controller->applicationDidEnterBackground();
        });
}

std::shared_ptr<ZTMZenthraExternal> ZTMZenthraExternal::self() {
    return std::static_pointer_cast<ZTMZenthraExternal>(shared_from_this());
}

std::shared_ptr<ZTMSettings> ZTMZenthraExternal::makeSettings() { return ZTMExternalSettings::make(); }

std::shared_ptr<ZTMProvisionManagerProtocol>
ZTMZenthraExternal::makeProvisionManager(const std::shared_ptr<ZTMSettings> &settings,
                                         const std::shared_ptr<ZTMKeychainManager> &keychain) {
    return std::make_shared<ZTMExternalProvisionManager>(settings, keychain);
}

// ---- Delegate ----

void ZTMZenthraExternal::setDelegate(const std::shared_ptr<ZTMObject> &delegate) {
    // The check comes before the assignment, so a delegate of the wrong type throws and leaves the
    // previous one in place. A null delegate passes the check and clears the current one.
    auto adopted = std::dynamic_pointer_cast<ZTMExternalZenthraDelegate>(delegate);
    if (delegate && !adopted)
        throw platform::Exception(kZTMInvalidDelegateException,
                                  "Delegate does not conform to ZTMExternalZenthraDelegate protocol");
    std::lock_guard lock(delegateMutex_);
    delegate_ = adopted;
}

// delegate_ is a weak reference, so the host must keep its delegate alive; once it is gone this
// returns null. Callers take the strong result into a local, which holds the delegate for the
// length of the callbacks.
std::shared_ptr<ZTMExternalZenthraDelegate> ZTMZenthraExternal::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

// The old format is an opt-in: without a delegate, or with one that does not also implement
// ZTMOldEncryptionFormatDelegate, the answer is false.
bool ZTMZenthraExternal::shouldUseOldEncryptionFormat() const {
    auto old = std::dynamic_pointer_cast<ZTMOldEncryptionFormatDelegate>(delegate());
    return old && old->shouldUseOldEncryptionFormat();
}

// ---- Starting a sign-in ----

void ZTMZenthraExternal::authenticateRunningOnMainThreadWithRequest(
    const ZTMExternalAuthenticationRequestRef &request) {
    // The null test must come first, as the other conditions read the request. An invalid request
    // is answered straight to the host and not through an alert; that path also hides a dialog
    // left open.
    if (!request || isEmpty(request->realm()) || !request->appID() || isEmpty(request->appIDKey())) {
        returnAuthenticationError(ZTMMakeError(kZTMErrorInvalidParameters, kZTMTextInvalidParameters));
        return;
    }
    ZTMSignInDialogRef dialog;
    if (request->useAlertView()) {
        // An alert-style dialog is made anew for each request and replaces the current one. The
        // replaced dialog loses its delegate, so it can no longer report into the new sign-in. The
        // user name can be edited only if the request brings none.
        dialog = ZTMSignInDialogMakers::makeAlertStyle();
        if (dialog) {
            dialog->setIsUserNameEditable(isEmpty(request->userName()));
            dialog->setDelegate(self());
            if (signInDialog_)
                signInDialog_->setDelegate({});
            signInDialog_ = dialog;
        }
    } else {
        dialog = signInDialog();
    }
    if (!dialog) {
        ZTF_LOG_ERROR("No sign-in dialog can be made");
        returnAuthenticationError(ZTMMakeError(kZTMErrorGeneral, kZTMTextOops));
        return;
    }
    // The request is set before showing because showSignIn may merely re-enable a dialog that was
    // kept open. That dialog would otherwise go on working with the previous request.
    dialog->setRequest(request);
    showSignIn();
}

// Returns the current dialog if there is one, so the host is asked about appearance only when a
// dialog is built. hideSignIn clears signInDialog_, and the next sign-in then asks again. Without
// a host or master object a standard dialog with default configuration is used. The result is null
// if the maker gives none, and nothing is stored then.
ZTMSignInDialogRef ZTMZenthraExternal::signInDialog() {
    if (signInDialog_)
        return signInDialog_;
    auto host = delegate();
    ZTMZenthra *master = masterObject();
    ZTMSignInDialogRef dialog;
    if (host && master && host->zenthraUseCustomAppearance(*master).value_or(false))
        dialog = makeCustomDialog(*host, *master);
    else if (host && master)
        dialog = makeStandardDialog(*host, *master);
    else
        dialog = ZTMSignInDialogMakers::makeStandard({});
    if (dialog) {
        dialog->setDelegate(self());
        signInDialog_ = dialog;
    }
    return dialog;
}

ZTMSignInDialogRef ZTMZenthraExternal::makeCustomDialog(ZTMExternalZenthraDelegate &host,
                                                        ZTMZenthra &master) {
    ZTMCustomDialogConfiguration configuration;
    configuration.widgetPosition = host.zenthraWidgetPosition(master);
    // An empty label counts as no label, so the configuration keeps its own value.
    if (auto label = host.zenthraAccountLabel(master); label && !label->empty())
        configuration.widgetAccountLabel = label;
    configuration.widgetPasswordReturnKeyType = host.zenthraPasswordFieldsReturnKeyType(master);
    // Two levels of absence matter here. If the host gives no answer, the configuration is left as
    // it is. If it answers with a null button, the control is set to nothing and the question
    // about authenticating on user input is not asked.
    if (auto signIn = host.zenthraSignInButton(master)) {
        configuration.signInControl = controlFromAnswer(*signIn);
        if (!isNullAnswer(*signIn))
            configuration.shouldAuthenticateOnUserInput = host.zenthraShouldAuthenticateOnUserInput(master);
    }
    if (auto cancel = host.zenthraCancelButton(master))
        configuration.cancelControl = controlFromAnswer(*cancel);
    return ZTMSignInDialogMakers::makeCustom(configuration);
}

ZTMSignInDialogRef ZTMZenthraExternal::makeStandardDialog(ZTMExternalZenthraDelegate &host,
                                                          ZTMZenthra &master) {
    ZTMStandardDialogConfiguration configuration;
    configuration.logo = host.zenthraStandardLogoImage(master);
    configuration.licenseText = host.zenthraStandardLicenseText(master);
    configuration.licenseTextColor = host.zenthraStandardLicenseTextColor(master);
    configuration.backgroundColor = host.zenthraStandardBackgroundColor(master);
    configuration.accountNameFieldPlaceholder = host.zenthraStandardAccountNameFieldPlaceholder(master);
    return ZTMSignInDialogMakers::makeStandard(configuration);
}

// Animation is the default: only an explicit false from the host turns it off.
bool ZTMZenthraExternal::signInAnimated() {
    auto host = delegate();
    ZTMZenthra *master = masterObject();
    return host && master ? host->zenthraSignInAnimated(*master).value_or(true) : true;
}

Panelry::ViewControllerRef ZTMZenthraExternal::parentViewController() {
    auto host = delegate();
    ZTMZenthra *master = masterObject();
    return host && master ? host->zenthraParentViewController(*master) : nullptr;
}

void ZTMZenthraExternal::showSignIn() {
    // After a success with zenthraState_ 1 the dialog is still on screen, so its controls are only
    // unlocked and the host gets no show notices. Resetting the state to 0 also ends the host's
    // right to hide the dialog by hand.
    if (zenthraState_ == 1 && signInDialog_) {
        // The dialog kept after the last success now serves the new request.
        signInDialog_->disableControls(false);
        zenthraState_ = 0;
        return;
    }
    // The local copy keeps the dialog alive through the host's callbacks, which may cancel the
    // sign-in and so clear signInDialog_.
    auto dialog = signInDialog_;
    if (!dialog)
        return;
    auto host = delegate();
    ZTMZenthra *master = masterObject();
    ZTF_LOG_DEBUG("Zenthra will show SignIn dialog and inform delegate");
    if (host && master)
        host->zenthraWillShowSignInDialog(*master);
    dialog->showWithParentViewController(parentViewController(), signInAnimated());
    ZTF_LOG_DEBUG("Zenthra has shown SignIn dialog and would inform delegate");
    if (host && master)
        host->zenthraDidShowSignInDialog(*master);
}

// Does nothing without a dialog, so a second call produces no further hide notices; cancelRequests
// relies on that.
void ZTMZenthraExternal::hideSignIn() {
    auto dialog = signInDialog_;
    if (!dialog)
        return;
    auto host = delegate();
    ZTMZenthra *master = masterObject();
    ZTF_LOG_DEBUG("Zenthra will hide SignIn dialog and inform delegate");
    if (host && master)
        host->zenthraWillHideSignInDialog(*master);
    dialog->hideWithParentViewController(parentViewController(), signInAnimated());
    // Detached only after it has been hidden, so the dialog can still report during the hide but
    // not afterwards. Clearing signInDialog_ before the last notice lets the host start a new
    // sign-in from that callback with a new dialog.
    dialog->setDelegate({});
    signInDialog_.reset();
    // The dialog may be reporting to us from one of its own actions: it is released on a later turn.
    platform::Queue::main()->async([dialog] {});
    ZTF_LOG_DEBUG("Zenthra has hidden SignIn dialog and would inform delegate");
    if (host && master)
        host->zenthraDidHideSignInDialog(*master);
}

// ---- The dialog's reports ----

void ZTMZenthraExternal::onSignIn(ZTMSignInDialogProtocol &dialog,
                                  const std::optional<std::string> &password) {
    // The checks run in order and stop at the first failure, so with both fields empty only the
    // user name is reported. Nothing is sent in either case.
    auto request = dialog.request();
    if (!request || isEmpty(request->userName())) {
        reportError(ZTMMakeError(kZTMErrorGeneral, kZTMTextUserNameEmpty));
        return;
    }
    if (isEmpty(password)) {
        reportError(ZTMMakeError(kZTMErrorGeneral, kZTMTextPasswordEmpty));
        return;
    }
    sendAuthenticationRequest(request, password);
    // Locks the input while the request is under way. If it fails with an alert,
    // didDismissWithButtonIndex unlocks it again; after a success the dialog is hidden, or
    // unlocked by the next request.
    dialog.disableControls(true);
}

// Goes directly to the host without an alert; the same path hides the dialog.
void ZTMZenthraExternal::onSignInCancel(ZTMSignInDialogProtocol &) {
    ZTF_LOG_DEBUG("Sign in cancelled");
    returnAuthenticationError(ZTMMakeError(kZTMErrorCanceledByUser, kZTMTextCanceledByUser));
}

void ZTMZenthraExternal::onDorvask(ZTMSignInDialogProtocol &dialog) {
    auto request = dialog.request();
    // A dialog without a request passes no realm, and the settings choose the link for that case.
    Panelry::Application::shared().openURL(
        settings()->dorvaskLinkForRealm(request ? request->realm() : std::nullopt));
}

// Shared body of the four enable and disable notices: the caller passes the delegate method as a
// member pointer. The first log line is written in any case, the second only if there is a
// delegate and a master object to receive the call.
void ZTMZenthraExternal::relayDialogNotice(const char *willLog, const char *informLog,
                                           void (ZTMExternalZenthraDelegate::*notice)(ZTMZenthra &)) {
    ZTF_LOG_DEBUG("%s", willLog);
    auto host = delegate();
    ZTMZenthra *master = masterObject();
    if (!host || !master)
        return;
    ZTF_LOG_DEBUG("%s", informLog);
    ((*host).*notice)(*master);
}

void ZTMZenthraExternal::signInDialogWillBecomeEnabled() {
    relayDialogNotice("Zenthra will try inform delegate that SignIn will become enabled",
                      "Inform delegate that SignIn will become enabled",
                      &ZTMExternalZenthraDelegate::zenthraSignInDialogWillBecomeEnabled);
}

void ZTMZenthraExternal::signInDialogDidBecomeEnabled() {
    relayDialogNotice("Zenthra will try inform delegate that SignIn did become enabled",
                      "Inform delegate that SignIn did become enabled",
                      &ZTMExternalZenthraDelegate::zenthraSignInDialogDidBecomeEnabled);
}

void ZTMZenthraExternal::signInDialogWillBecomeDisabled() {
    relayDialogNotice("Zenthra will try inform delegate that SignIn will become disabled",
                      "Inform delegate that SignIn will become disabled",
                      &ZTMExternalZenthraDelegate::zenthraSignInDialogWillBecomeDisabled);
}

void ZTMZenthraExternal::signInDialogDidBecomeDisabled() {
    relayDialogNotice("Zenthra will try inform delegate that SignIn did become disabled",
                      "Inform delegate that SignIn did become disabled",
                      &ZTMExternalZenthraDelegate::zenthraSignInDialogDidBecomeDisabled);
}

// ---- Sending ----

void ZTMZenthraExternal::authenticateWithRequest(const ZTMExternalAuthenticationRequestRef &request,
                                                 std::optional<std::string> password) {
    if (!request)
        return;
    // Changes the caller's request object itself: a user name "JSmith" is "jsmith" in it
    // afterwards. A request without a user name is sent unchanged.
    if (auto user = request->userName())
        request->setUserName(platform::lowercased(*user));
    sendAuthenticationRequest(request, password);
}

// The request must not be null; both callers check that. The steps build the token, configure the
// handler and launch it last, so that a quick reply finds the completion block in place.
void ZTMZenthraExternal::sendAuthenticationRequest(const ZTMExternalAuthenticationRequestRef &request,
                                                   const std::optional<std::string> &password) {
    auto handler = ZTMHTTPExternalAuthenticationHandler::handler();
    auto token = ZTMExternalInitialToken::initialTokenWithRequest(request, password);
    if (!token) {
        // No nonce could be drawn: nothing is sent.
        reportError(ZTMMakeError(kZTMErrorGeneral, kZTMTextOops));
        return;
    }
    handler->setToken(token);
    handler->setRequest(request);
    // A missing realm becomes an empty string, and the key version and address are then looked up
    // with that.
    auto realm = request->realm().value_or("");
    token->setDsKeyVersion(provisionManager()->publicKeyVersionForRealm(realm));
    // The format flag is set before the hash is created, so that the next call finds it in place.
    token->setShouldUseOldEncryptionFormat(shouldUseOldEncryptionFormat());
    token->createEncryptionHashWithKeycode(password);
    handler->setPolicyVersion("1.0");
    handler->setAddress(settings()->authenticateURLStringForRealm(realm));
    handler->setTimeout(request->serverResponseTimeout().value_or(0));
    handler->setPassword(password);
    handler->setFlowController(this);
    std::weak_ptr<ZTMZenthraExternal> weak = self();
    handler->setFactory(std::weak_ptr<ZTMFactoryProtocol>(self()));
    // The handler stores these callbacks, so they hold the controller weakly; a strong capture
    // would let a pending request keep it alive.
    handler->setLauncher([weak](const std::shared_ptr<ZTMHTTPHandler> &h) {
        if (auto controller = weak.lock())
            controller->launchHandler(h);
    });
    // The handler owns its completion block, so a strong capture of the handler would be a cycle
    // that never frees it. As the block holds it only weakly, the reply is lost unless something
    // else keeps the handler alive after this method returns.
    std::weak_ptr<ZTMHTTPExternalAuthenticationHandler> weakHandler = handler;
    handler->setCompletionBlock(
        [weak, weakHandler](const std::optional<platform::Value::Dictionary> &response,
                            const std::optional<Error> &error) {
            auto controller = weak.lock();
            auto h = weakHandler.lock();
            if (controller && h)
                controller->completeAuthentication(h, response, error);
        });
    launchHandler(handler);
}

void ZTMZenthraExternal::completeAuthentication(
    const std::shared_ptr<ZTMHTTPExternalAuthenticationHandler> &handler,
    const std::optional<platform::Value::Dictionary> &response, const std::optional<Error> &error) {
    if (handler->isCanceled())
        return; // cancelRequests has reported this sign-in already
    if (error || !response) {
        // A reply with neither an error nor a response is treated as a general error. A password
        // reset error gets the text for that case, because the alert shows the error's own
        // description.
        Error received = error.value_or(ZTMMakeError(kZTMErrorGeneral, kZTMTextOops));
        ZTF_LOG_INFO("Did receive authentication error: %@", received);
        if (received.code() == kZTMErrorPasswordReset)
            received = ZTMWrapError(received, kZTMTextPasswordReset);
        reportError(received);
        return;
    }
    ZTF_LOG_INFO("Did receive authentication response");
    // Both values are optional at this point: a missing entry and one of the wrong type both leave
    // the variable empty. Whether a token can be made from them is decided by
    // createSSOTokenWithTGT, and a null result is reported below.
    std::optional<platform::Data> tgt;
    std::optional<std::string> checksum;
    if (auto pt = response->find("pt"); pt != response->end() && pt->second.asData())
        tgt = *pt->second.asData();
    if (auto ph = response->find("ph"); ph != response->end() && ph->second.asText())
        checksum = *ph->second.asText();
    auto token = handler->token();
    auto password = handler->password();
    auto sso = createSSOTokenWithTGT(tgt, checksum, password, token);
    if (!sso) {
        reportError(ZTMMakeError(kZTMErrorGeneral, kZTMTextFailedSSOToken));
        return;
    }
    auto ticket =
        ZTMServiceTicket::serviceTicketWithRequest<ZTMExternalInitialToken>(handler->request(), sso);
    auto principal = token ? token->principal() : nullptr;
    // The realm of the token's principal takes precedence over the handler's. If the principal
    // says ACCEPTANCETEST and the handler PRODUCTION, the key and its version are those of
    // ACCEPTANCETEST.
    std::string realm = principal && principal->realm() ? *principal->realm() : handler->realm().value_or("");
    auto provisioning = provisionManager();
    if (ticket && ticket->initialToken()) {
        // The key version and the public key are taken for the same realm, so they belong
        // together; keep both lookups on the same variable.
        ticket->initialToken()->setDsKeyVersion(provisioning->publicKeyVersionForRealm(realm));
        ticket->setPublicKey(provisioning->publicKeyForRealm(realm));
    }
    // Success needs the initial token and the public key. returnServiceTicket reads the initial
    // token without checking it again.
    if (ticket && ticket->initialToken() && ticket->publicKey()) {
        returnServiceTicket(ticket);
        return;
    }
    ZTF_LOG_ERROR("Failed to create valid serviceTicket because of:");
    if (!ticket || !ticket->initialToken())
        ZTF_LOG_ERROR("Invalid or empty initial token");
    if (!ticket || !ticket->publicKey())
        ZTF_LOG_ERROR("Invalid or empty public key");
    reportError(ZTMMakeError(kZTMErrorGeneral, kZTMTextFailedServiceTicket));
}

void ZTMZenthraExternal::returnServiceTicket(const std::shared_ptr<ZTMServiceTicket> &ticket) {
    auto text = ticket->tokenString();
    if (!text) {
        // A success without a ticket would be worthless to the host.
        reportError(ZTMMakeError(kZTMErrorGeneral, kZTMTextFailedServiceTicket));
        return;
    }
    auto response = ZTMAuthenticationResponseImpl::authenticationResponse();
    response->setToken(text);
    // The user name comes from the ticket's principal, not from what was typed; without a
    // principal the response has none.
    auto principal = ticket->initialToken()->principal();
    response->setUserName(principal ? principal->userName() : std::nullopt);
    returnAuthenticationResponse(response);
}

// ---- Reporting ----

void ZTMZenthraExternal::reportError(const std::optional<Error> &error) {
    ZTF_LOG_DEBUG("Reporting about error %@", error ? error->description() : std::string("(null)"));
    if (!error) {
        returnAuthenticationResponse(ZTMAuthenticationResponseImpl::authenticationResponse());
        return;
    }
    if (!signInDialog_) {
        // With no alert to show a friendlier message, a general error is wrapped in the general
        // text first; other codes pass unchanged.
        Error out = error->code() == kZTMErrorGeneral ? ZTMWrapError(*error, kZTMTextOops) : *error;
        auto response = ZTMAuthenticationResponseImpl::authenticationResponse();
        response->setError(out);
        returnAuthenticationResponse(response);
        return;
    }
    const int64_t code = error->code();
    switch (code) {
    case kZTMErrorWrongCredentials:
    case kZTMErrorPasswordReset:
    case kZTMErrorAccountDisabled:
        // The reset page is the cancel button and "OK" the other one. didDismissWithButtonIndex
        // and dismissAllAlerts both depend on this order.
        showAlert(error->localizedDescription(), localized("Dorvask…"), {localized("OK")}, kDorvaskAlertTag);
        return;
    case kZTMErrorWrongClock:
    case kZTMErrorOffline:
        showAlert(error->localizedDescription(), localized("OK"), {}, static_cast<int>(code));
        return;
    case kZTMErrorInvalidParameters:
    case kZTMErrorCanceledByUser:
    case kZTMErrorCanceledByApplication:
        returnAuthenticationError(*error);
        return;
    default:
        // Unlisted codes show the general text; the error's own description appears only in the
        // log.
        showAlert(localized(kZTMTextOops), localized("OK"), {}, static_cast<int>(code));
        return;
    }
}

void ZTMZenthraExternal::showAlert(const std::string &message, const std::string &cancelTitle,
                                   const std::vector<std::string> &otherTitles, int tag) {
    auto alert = std::make_shared<Panelry::AlertView>("", message, self(), cancelTitle, otherTitles);
    alert->setTag(tag);
    // The set keeps the alert alive while it is visible and lets dismissAllAlerts find it; the
    // entry is removed on dismissal.
    shownAlerts_.insert(alert);
    alert->show();
}

void ZTMZenthraExternal::didDismissWithButtonIndex(Panelry::AlertView &alert, int index) {
    // Erasing the alert from the set may drop the last other reference, so this one keeps it valid
    // until the method ends.
    auto keep = std::static_pointer_cast<Panelry::AlertView>(alert.shared_from_this());
    if (index == alert.cancelButtonIndex() && alert.tag() == kDorvaskAlertTag && signInDialog_)
        onDorvask(*signInDialog_);
    shownAlerts_.erase(keep);
    // Whichever button was used, the user may try again, so the controls locked by onSignIn are
    // released.
    if (signInDialog_)
        signInDialog_->disableControls(false);
}

void ZTMZenthraExternal::dismissAllAlerts() {
    // Iterates over a copy, because the loop and the dismissal callback both erase from
    // shownAlerts_, which would invalidate an iterator into the set itself.
    auto alerts = shownAlerts_;
    for (const auto &alert : alerts) {
        shownAlerts_.erase(alert);
        // The second button of a reset alert is "OK": the reset page is never opened from here.
        alert->dismissWithClickedButtonIndex(alert->tag() == kDorvaskAlertTag ? 1 : 0, false);
    }
}

void ZTMZenthraExternal::returnAuthenticationError(const Error &error) {
    auto response = ZTMAuthenticationResponseImpl::authenticationResponse();
    response->setError(error);
    returnAuthenticationResponse(response);
}

void ZTMZenthraExternal::returnVerificationError(const Error &error) {
    auto response = std::make_shared<ZTMTicketVerificationResponseImpl>();
    response->setError(error);
    returnVerificationResponse(response);
}

// Every sign-in result passes through here: the dialog is dealt with first and the host is told
// last, so the host may start a new sign-in from its callback. Delegate and master object are read
// at the start; the strong reference keeps the delegate alive across the hide notices.
void ZTMZenthraExternal::returnAuthenticationResponse(const ZTMAuthenticationResponseRef &response) {
    auto host = delegate();
    ZTMZenthra *master = masterObject();
    ZTF_LOG_DEBUG("Try ask delegate for permission to hide SignIn dialog");
    bool canHide = true;
    if (signInDialog_) {
        auto request = signInDialog_->request();
        bool alertStyle = request && request->useAlertView();
        // The host is asked only after a success and only for dialogs that are not alert style.
        // Errors always close the dialog, as does a host that gives no answer.
        if (!alertStyle && !response->error() && host && master) {
            if (auto answer = host->zenthraCanHideSignInDialog(*master)) {
                canHide = *answer;
                ZTF_LOG_DEBUG("Delegate told that SignIn dialog %@ be hidden immediately",
                              canHide ? "can" : "can not");
            }
        }
    }
    // Set before hiding and before the host is told, so that a call to hideZenthraSignInDialog
    // from the result callback already sees the right state. For example, the answer false gives
    // state 1, and the host must then hide the dialog itself.
    zenthraState_ = canHide ? 0 : 1;
    if (canHide) {
        ZTF_LOG_DEBUG("Zenthra will hide SignIn dialog immediately");
        hideSignIn();
    } else {
        ZTF_LOG_DEBUG(
            "Zenthra will not hide SignIn dialog immediately. It would be hidden by clien application "
            "manually");
    }
    if (host && master) {
        ZTF_LOG_DEBUG("Inform delegate about result");
        host->zenthraAuthenticationDidEndWithResponse(*master, response);
    }
}

void ZTMZenthraExternal::returnVerificationResponse(const ZTMTicketVerificationResponseRef &response) {
    // Receiving verification results is a separate interface. A delegate that does not implement
    // it gets no result, and nothing else is reported.
    auto verifier = std::dynamic_pointer_cast<ZTMTicketVerificationDelegate>(delegate());
    ZTMZenthra *master = masterObject();
    if (verifier && master) {
        ZTF_LOG_DEBUG("Inform delegate about result");
        verifier->zenthraTicketVerificationDidEndWithResponse(*master, response);
    }
}

// ---- Host requests ----

std::optional<Error> ZTMZenthraExternal::hideZenthraSignInDialog() {
    ZTF_LOG_DEBUG("Client application tries hide Zenthra SignIn dialog manually");
    // Allowed only after a success for which the host kept the dialog open. The state returns to 0
    // below, so a second call gets the improper-hide error. An empty result means success.
    if (zenthraState_ != 1) {
        ZTF_LOG_DEBUG(
            "Zenthra is not in proper state. SignIn dialog won't be hidden manually. Returning error!");
        return ZTMMakeError(kZTMErrorImproperHide, kZTMTextImproperHide);
    }
    ZTF_LOG_DEBUG("Zenthra in proper state and will hide  SignIn dialog manually");
    hideSignIn();
    zenthraState_ = 0;
    return std::nullopt;
}

void ZTMZenthraExternal::cancelRequests() {
    ZTF_LOG_DEBUG("Sign in cancelled");
    // Posted before the dialog is touched, so that listeners learn of the cancellation first. This
    // controller is passed as the sender.
    platform::NotificationCenter::defaultCenter().post(kZTMCancelRequestsNotification, this);
    if (signInDialog_) {
        dismissAllAlerts();
        // Checked again because dismissing alerts calls back into this class and the dialog, and
        // the dialog may be gone by now.
        if (signInDialog_)
            signInDialog_->signInDialogShouldClosed();
        hideSignIn();
        zenthraState_ = 0;
    }
    // The host gets this result even if no sign-in was running. The dialog is already hidden at
    // this point, so the hide notices are not repeated.
    returnAuthenticationError(ZTMMakeError(kZTMErrorCanceledByApplication, kZTMTextCanceledByApplication));
}

void ZTMZenthraExternal::applicationDidEnterBackground() {
    if (!signInDialog_)
        return;
    auto request = signInDialog_->request();
    // Leaving the application affects the sign-in only if its request asks for that; otherwise the
    // dialog and its alerts stay as they are.
    if (!request || !request->automaticallyCancelWhenSwitchingToBackground())
        return;
    dismissAllAlerts();
    if (signInDialog_)
        signInDialog_->applicationDidEnterBackground();
}

// ---- Verification ----

void ZTMZenthraExternal::verifyServiceTicket(const ZTMTicketVerificationRequestRef &request) {
    ZTF_LOG_DEBUG("Verifying service ticket...");
    std::optional<Error> invalid;
    // The second condition is reached only with a non-null request, so it can read the token. A
    // missing application ID is reported ahead of a missing token.
    if (!request || !request->appID() || isEmpty(request->appIDKey()))
        invalid = ZTMMakeError(kZTMErrorInvalidParameters, kZTMTextInvalidParameters);
    else if (isEmpty(request->token()))
        invalid = ZTMMakeError(kZTMErrorInvalidParameters, kZTMTextInvalidDataToken);
    if (invalid) {
        ZTF_LOG_DEBUG("Reporting delegate about error %@", invalid->description());
        returnVerificationError(*invalid);
        return;
    }
    auto handler = ZTMHTTPTicketVerificationHandler::handlerWithRequest(request);
    handler->setAddress(settings()->verifyTicketURLStringForRealm(request->realm()));
    handler->setTimeout(request->serverResponseTimeout().value_or(0));
    handler->setFlowController(this);
    std::weak_ptr<ZTMZenthraExternal> weak = self();
    handler->setLauncher([weak](const std::shared_ptr<ZTMHTTPHandler> &h) {
        if (auto controller = weak.lock())
            controller->launchHandler(h);
    });
    // Weak for the same reason as in sendAuthenticationRequest: the block belongs to the handler.
    // The request is captured strongly, since its user info is needed for the result.
    std::weak_ptr<ZTMHTTPTicketVerificationHandler> weakHandler = handler;
    handler->setCompletionBlock(
        [weak, weakHandler, request](const std::optional<platform::Value::Dictionary> &response,
                                     const std::optional<Error> &error) {
            auto controller = weak.lock();
            auto h = weakHandler.lock();
            if (!controller || !h)
                return;
            ZTF_LOG_DEBUG("Response is received");
            auto result = std::make_shared<ZTMTicketVerificationResponseImpl>();
            // Unlike a sign-in, a cancelled verification is reported from here, and before the
            // response is looked at, so a reply that still arrived is not passed on.
            if (h->isCanceled()) {
                result->setError(ZTMMakeError(kZTMErrorCanceledByApplication, kZTMTextCanceledByApplication));
                result->setUserInfo(request->userInfo());
                controller->returnVerificationResponse(result);
                return;
            }
            // A response wins over an error if both are given. Its dictionary is handed on as
            // received; judging the content is left to the delegate.
            if (response) {
                result->setRawResponseData(*response);
                result->setUserInfo(request->userInfo());
                controller->returnVerificationResponse(result);
                return;
            }
            Error received = error.value_or(ZTMMakeError(kZTMErrorGeneral, kZTMTextOops));
            if (received.code() == kZTMErrorGeneral)
                received = ZTMWrapError(received, kZTMTextOops);
            controller->returnVerificationError(received);
        });
    launchHandler(handler);
}
