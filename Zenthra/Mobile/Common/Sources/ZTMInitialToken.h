// ZTMInitialToken: the facts that prove an identity to the sign-on service (user, application,
// device, password proof), as a parameter dictionary, its stripped XML source, and the envelope that
// carries the source encrypted under a fresh random key, with that key encrypted for the realm's
// server.
//
// Invariants:
// - The source, the parameter dictionary and the password proof are never logged; only their sizes.
// - Every envelope draws a new random key.
// - "sh" and "r" never both appear; an empty user name or realm gives an empty dictionary (plus what
//   a subclass always adds).
#pragma once

#include "ZTMToken.h"
#include <Zenthra/ZTMAuthenticationRequest.h>

#include <security/key.h>

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The library version every token names ("l").
inline constexpr const char *kZTMTokenLibraryVersion = "2.5.1";

class ZTMInitialToken : public ZTMToken {
public:
    using RequestRef = std::shared_ptr<ZTMBaseAuthenticationRequestImpl>;

    // init: key version "1.0" and the creation date now; nothing else.
    ZTMInitialToken();

    // A token of this class made from the request (initWithRequest); null when no nonce could be
    // drawn. The key code is not part of the token: createEncryptionHashWithKeycode adds the proof.
    static std::shared_ptr<ZTMInitialToken> initialTokenWithRequest(const RequestRef &request,
                                                                    std::optional<std::string_view> keyCode);
    // initWithRequest on an existing token; false when no nonce could be drawn.
    bool initWithRequest(const RequestRef &request);

    std::optional<int64_t> appID() const { return appID_.get(); }
    void setAppID(std::optional<int64_t> v) { appID_.set(v); }
    std::optional<std::string> appIDKey() const { return appIDKey_.get(); }
    void setAppIDKey(std::optional<std::string> v) { appIDKey_.set(std::move(v)); }
    std::optional<std::string> dsKeyVersion() const { return dsKeyVersion_.get(); }
    void setDsKeyVersion(std::optional<std::string> v) { dsKeyVersion_.set(std::move(v)); }
    std::optional<std::string> sessionToken() const { return sessionToken_.get(); }
    void setSessionToken(std::optional<std::string> v) { sessionToken_.set(std::move(v)); }
    std::optional<std::string> encryptionHash() const { return encryptionHash_.get(); }
    void setEncryptionHash(std::optional<std::string> v) { encryptionHash_.set(std::move(v)); }
    std::optional<platform::Data> encryptionHashInOldFormat() const {
        return encryptionHashInOldFormat_.get();
    }
    void setEncryptionHashInOldFormat(std::optional<platform::Data> v) {
        encryptionHashInOldFormat_.set(std::move(v));
    }
    RequestRef request() const { return request_.get(); }
    void setRequest(RequestRef request) { request_.set(std::move(request)); }
    bool shouldUseOldEncryptionFormat() const { return oldFormat_.get(); }
    void setShouldUseOldEncryptionFormat(bool on) { oldFormat_.set(on); }

    // "external" for the external flavour; none here.
    virtual std::optional<std::string> identifier() const { return std::nullopt; }
    bool isDevicePwnd() const { return false; }

    // The token's content under its wire keys; a new dictionary at each call.
    virtual platform::Value::Dictionary parametersDictionary() const;
    // The parameter dictionary as XML property-list text without line feeds and tabs.
    std::optional<std::string> tokenSourceString() const { return xmlTokenSourceString(); }
    std::optional<std::string> xmlTokenSourceString() const;
    static std::string strippedPropertyListString(std::string_view text);

    // The password proof of the token's format: "sh" (new) or "r" (old).
    void createEncryptionHashWithKeycode(std::optional<std::string_view> keyCode);

    // {"t", "enc", "ek", "ex"}: null when the source or the random key can't be encrypted; empty when
    // there is no key version. `deviceIdentity` is never set by this library.
    std::optional<platform::Value::Dictionary>
    tokenEnvelopeWithPublicKey(const platform::security::KeyRef &publicKey,
                               const std::optional<platform::Value> &deviceIdentity = std::nullopt) const;
    std::optional<platform::Data> encryptSourceTokenWithRandomKey(std::span<const uint8_t> randomKey) const;
    std::optional<platform::Value::Dictionary>
    envelopEncryptedSourceToken(const std::optional<platform::Data> &encryptedSource,
                                const std::optional<platform::Data> &encryptedRandomKey,
                                const std::optional<platform::Data> &signature) const;

protected:
    template <typename TokenClass>
    static std::shared_ptr<TokenClass> makeWithRequest(const RequestRef &request) {
        auto token = std::make_shared<TokenClass>();
        if (!token->initWithRequest(request))
            return nullptr;
        return token;
    }

private:
    ZTMAtomicProperty<std::optional<int64_t>> appID_;
    ZTMAtomicProperty<std::optional<std::string>> appIDKey_;
    ZTMAtomicProperty<std::optional<std::string>> dsKeyVersion_;
    ZTMAtomicProperty<std::optional<std::string>> sessionToken_;
    ZTMAtomicProperty<std::optional<std::string>> encryptionHash_;
    ZTMAtomicProperty<std::optional<platform::Data>> encryptionHashInOldFormat_;
    ZTMAtomicProperty<RequestRef> request_;
    ZTMAtomicProperty<bool> oldFormat_;
};
