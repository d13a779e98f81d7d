// The host's requests to the sign-on library: the authentication request (base and external) and the
// ticket-verification request. Plain value holders; every property is read and written whole.
#pragma once

#include <Zenthra/ZTMAtomicProperty.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Each property has its own lock, so a single read or write is whole, but there is no lock across
// properties: another thread may see a new realm with the old user name. Set everything before
// handing the request over if the values must fit together. Getters return copies, which stay
// valid after a later set. Nothing is checked here: an absent value and an empty text are both
// stored as given.
class ZTMBaseAuthenticationRequestImpl {
public:
    // Virtual, so that an external request can be deleted through a pointer to this base.
    virtual ~ZTMBaseAuthenticationRequestImpl() = default;

    std::optional<std::string> realm() const { return realm_.get(); }
    void setRealm(std::optional<std::string> v) { realm_.set(std::move(v)); }
    std::optional<std::string> userName() const { return userName_.get(); }
    void setUserName(std::optional<std::string> v) { userName_.set(std::move(v)); }
    std::optional<int64_t> appID() const { return appID_.get(); }
    void setAppID(std::optional<int64_t> v) { appID_.set(v); }
    std::optional<std::string> appIDKey() const { return appIDKey_.get(); }
    void setAppIDKey(std::optional<std::string> v) { appIDKey_.set(std::move(v)); }
    // Seconds; absent or below 1 means 60 when the request is sent.
    virtual std::optional<double> serverResponseTimeout() const { return serverResponseTimeout_.get(); }
    // Stores the value as it is. The getter therefore returns what the host set, even a value
    // below 1, and not the 60 that is used in its place on sending.
    virtual void setServerResponseTimeout(std::optional<double> v) { serverResponseTimeout_.set(v); }

private:
    ZTMAtomicProperty<std::optional<std::string>> realm_;
    ZTMAtomicProperty<std::optional<std::string>> userName_;
    ZTMAtomicProperty<std::optional<int64_t>> appID_;
    ZTMAtomicProperty<std::optional<std::string>> appIDKey_;
    ZTMAtomicProperty<std::optional<double>> serverResponseTimeout_;
};

// Adds the options that concern the dialog. The atomic flags make this type impossible to copy,
// unlike its base, so it is passed around by shared pointer.
class ZTMExternalAuthenticationRequestImpl : public ZTMBaseAuthenticationRequestImpl {
public:
    // The getter and the setter are overridden as a pair and use a field of their own. Overriding
    // only one would write one field and read the other, so the timeout would seem to be lost.
    // Calls through a base reference also end up here.
    std::optional<double> serverResponseTimeout() const override { return externalTimeout_.get(); }
    void setServerResponseTimeout(std::optional<double> v) override { externalTimeout_.set(v); }

    bool useAlertView() const { return useAlertView_.load(); }
    void setUseAlertView(bool on) { useAlertView_.store(on); }
    // A plain stored flag, true unless the host changes it.
    bool userNameFieldEditable() const { return userNameFieldEditable_.load(); }
    void setUserNameFieldEditable(bool on) { userNameFieldEditable_.store(on); }
    std::optional<std::string> alertViewPrompt() const { return alertViewPrompt_.get(); }
    void setAlertViewPrompt(std::optional<std::string> v) { alertViewPrompt_.set(std::move(v)); }
    // Can be changed while the request is running, as the background test does.
    bool automaticallyCancelWhenSwitchingToBackground() const { return autoCancel_.load(); }
    void setAutomaticallyCancelWhenSwitchingToBackground(bool on) { autoCancel_.store(on); }

private:
    ZTMAtomicProperty<std::optional<double>> externalTimeout_;
    // The flags start as no alert style, an editable name and no cancel in the background. The
    // factory sets nothing more, so these initial values are the defaults that a host gets.
    std::atomic<bool> useAlertView_{false};
    std::atomic<bool> userNameFieldEditable_{true};
    ZTMAtomicProperty<std::optional<std::string>> alertViewPrompt_;
    std::atomic<bool> autoCancel_{false};
};

// Stands alone, with no base in common with the authentication requests and no virtual methods, so
// it is not meant to be deleted through another type.
class ZTMTicketVerificationRequestImpl {
public:
    std::optional<std::string> userName() const { return userName_.get(); }
    void setUserName(std::optional<std::string> v) { userName_.set(std::move(v)); }
    std::optional<std::string> realm() const { return realm_.get(); }
    void setRealm(std::optional<std::string> v) { realm_.set(std::move(v)); }
    std::optional<std::string> token() const { return token_.get(); }
    void setToken(std::optional<std::string> v) { token_.set(std::move(v)); }
    std::optional<int64_t> appID() const { return appID_.get(); }
    void setAppID(std::optional<int64_t> v) { appID_.set(v); }
    std::optional<std::string> appIDKey() const { return appIDKey_.get(); }
    void setAppIDKey(std::optional<std::string> v) { appIDKey_.set(std::move(v)); }
    std::optional<double> serverResponseTimeout() const { return serverResponseTimeout_.get(); }
    // No default is put in: an absent timeout stays absent when read back.
    void setServerResponseTimeout(std::optional<double> v) { serverResponseTimeout_.set(v); }
    // Handed back unchanged in the response.
    std::any userInfo() const { return userInfo_.get(); }
    // Accepts any copyable value. The getter copies it while the property's lock is held, so the
    // value's copy constructor must not call back into userInfo. A host that wants to share an
    // object instead of copying it can store a shared pointer.
    void setUserInfo(std::any v) { userInfo_.set(std::move(v)); }

private:
    ZTMAtomicProperty<std::optional<std::string>> userName_;
    ZTMAtomicProperty<std::optional<std::string>> realm_;
    ZTMAtomicProperty<std::optional<std::string>> token_;
    ZTMAtomicProperty<std::optional<int64_t>> appID_;
    ZTMAtomicProperty<std::optional<std::string>> appIDKey_;
    ZTMAtomicProperty<std::optional<double>> serverResponseTimeout_;
    ZTMAtomicProperty<std::any> userInfo_;
};

using ZTMExternalAuthenticationRequestRef = std::shared_ptr<ZTMExternalAuthenticationRequestImpl>;
using ZTMTicketVerificationRequestRef = std::shared_ptr<ZTMTicketVerificationRequestImpl>;

// The request factory: each call gives a new object with the defaults.
class ZTMRequest {
public:
    static ZTMExternalAuthenticationRequestRef authenticationRequest() {
        return std::make_shared<ZTMExternalAuthenticationRequestImpl>();
    }
    // Another name for the call above: both give the same type with the same defaults.
    static ZTMExternalAuthenticationRequestRef externalAuthenticationRequest() {
        return authenticationRequest();
    }
    static ZTMTicketVerificationRequestRef ticketVerificationRequest() {
        return std::make_shared<ZTMTicketVerificationRequestImpl>();
    }
};
