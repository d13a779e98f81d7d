// ZTMZenthraPrivate: the component factory and base of the sign-in flow controller. It makes each
// long-lived component on first use, keeps the pool of running service requests (switching the
// network-activity indicator at its edges), moves an interactive sign-in onto the main thread and
// checks the service's ticket-granting token.
//
// Invariants:
// - The newest factory is the default factory; a factory unregisters itself when it goes away.
// - Component creation and every pool change happen under the factory's recursive lock; a handler's
//   launch runs after the lock is released.
// - The indicator is on exactly while the pool holds a handler; the pool exists only then.
#pragma once

#include "ZTMFactory.h"
#include <Zenthra/ZTMAuthenticationRequest.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

class ZTMZenthra;
class ZTMZenthraDelegate;
class ZTMSignInDialogProtocol;
class ZTMInitialToken;
class ZTMSSOToken;

// What the pool asks of a running service request; the HTTP handlers adopt it.
class ZTMPooledHandler {
public:
    using FinalizeBlock = std::function<void(const std::shared_ptr<ZTMPooledHandler> &handler)>;

    virtual ~ZTMPooledHandler() = default;
    // Called with the handler after its completion; an empty block clears it.
    virtual void setFinalizeBlock(FinalizeBlock block) = 0;
    virtual void launchMethodInvocation() = 0;
    // The service address, for the launch log entry.
    virtual std::optional<std::string> address() const = 0;
};
using ZTMPooledHandlerRef = std::shared_ptr<ZTMPooledHandler>;

class ZTMZenthraPrivate : public ZTMFactoryProtocol,
                          public ZTMSettingsDelegate,
                          public std::enable_shared_from_this<ZTMZenthraPrivate> {
public:
    // initWithMasterObject: registers this object as the default factory.
    explicit ZTMZenthraPrivate(ZTMZenthra *masterObject = nullptr);
    ~ZTMZenthraPrivate() override;
    ZTMZenthraPrivate(const ZTMZenthraPrivate &) = delete;
    ZTMZenthraPrivate &operator=(const ZTMZenthraPrivate &) = delete;

    // The flow controller of the shared entry object (defined with the entry object).
    static std::shared_ptr<ZTMZenthraPrivate> sharedInstance();

    ZTMZenthra *masterObject() const;
    void setMasterObject(ZTMZenthra *masterObject);
    std::shared_ptr<ZTMZenthraDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZTMZenthraDelegate> delegate);

    // ---- Components (made on first call) ----
    std::shared_ptr<ZTMSettings> settings() override;
    std::shared_ptr<ZTMKeychainManager> keychain() override;
    std::shared_ptr<ZTMProvisionManagerProtocol> provisionManager() override;
    std::shared_ptr<ZTMSystemInfoProtocol> systemInfo() override;
    std::shared_ptr<ZTMCryptographProtocol> cryptograph() override;

    // ---- The pool of running handlers ----
    // A snapshot of the pool, which is created by the first call.
    std::set<ZTMPooledHandlerRef> handlers();
    // Whether a pool exists at all (it is released when its last handler leaves).
    bool hasHandlersPool() const;
    void launchHandler(const ZTMPooledHandlerRef &handler);
    void removeHandler(const ZTMPooledHandlerRef &handler);
    void removeAllHandlers();

    // ---- Entry operations ----
    // Runs authenticateRunningOnMainThreadWithRequest on the main thread and waits for it.
    void authenticate(const ZTMExternalAuthenticationRequestRef &request);
    virtual void
    authenticateRunningOnMainThreadWithRequest(const ZTMExternalAuthenticationRequestRef &request);
    virtual void authenticateWithRequest(const ZTMExternalAuthenticationRequestRef &request,
                                         std::optional<std::string> password);
    virtual void verifyServiceTicket(const ZTMTicketVerificationRequestRef &request);
    virtual void cancelRequests();
    // None when a kept dialog was hidden, else the -200181 error.
    virtual std::optional<platform::Error> hideZenthraSignInDialog();

    unsigned logLevel();
    void setLogLevel(unsigned level);

    // Whether tokens use the old encryption format: the host delegate's answer, which the flow
    // controller asks; the base answers the new format.
    virtual bool shouldUseOldEncryptionFormat() const { return false; }

    // The checked sign-on token from the reply's "pt" data and "ph" checksum, the password and the
    // initial token the authentication carried; null after one log entry on any failure.
    std::shared_ptr<ZTMSSOToken> createSSOTokenWithTGT(const std::optional<platform::Data> &tgt,
                                                       std::optional<std::string_view> keyHMAC,
                                                       std::optional<std::string_view> keyCode,
                                                       const std::shared_ptr<ZTMInitialToken> &initialToken);

    void settingsDidChange(ZTMSettings &) override {}

protected:
    // The component classes; the flow controller answers its flavour's settings and provisioning.
    virtual std::shared_ptr<ZTMSettings> makeSettings();
    virtual std::shared_ptr<ZTMKeychainManager> makeKeychain();
    virtual std::shared_ptr<ZTMProvisionManagerProtocol>
    makeProvisionManager(const std::shared_ptr<ZTMSettings> &settings,
                         const std::shared_ptr<ZTMKeychainManager> &keychain);

private:
    void setIndicatorVisible(bool on);

    mutable std::recursive_mutex mutex_;
    ZTMZenthra *masterObject_ = nullptr;
    std::weak_ptr<ZTMZenthraDelegate> delegate_;
    std::shared_ptr<ZTMKeychainManager> keychain_;
    std::shared_ptr<ZTMSettings> settings_;
    std::shared_ptr<ZTMProvisionManagerProtocol> provisionManager_;
    std::shared_ptr<ZTMSystemInfoProtocol> systemInfo_;
    std::shared_ptr<ZTMCryptographProtocol> cryptograph_;
    std::unique_ptr<std::set<ZTMPooledHandlerRef>> handlers_;
};
