// ZTMServiceTicket: the one-line ticket a host hands its own server: "ZTMTKN" + Base64 of the zlib
// (level 9) compression of an initial token's envelope as stripped XML.
//
// Invariants: each tokenString call draws a new envelope, so no two tickets are equal; nothing is
// cached and the ticket text is never logged, only sizes.
#pragma once

#include "ZTMInitialToken.h"
#include "ZTMSSOToken.h"
#include <Zenthra/ZTMAuthenticationRequest.h>

#include <security/key.h>

#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>

inline constexpr const char *kZTMServiceTicketPrefix = "ZTMTKN";

class ZTMServiceTicket {
public:
    explicit ZTMServiceTicket(std::shared_ptr<ZTMInitialToken> initialToken)
        : initialToken_(std::move(initialToken)) {}

    // A ticket whose initial token (a fresh `TokenClass`) has the sign-on token's principal and
    // session token and the request's application. The caller then sets the token's key version and
    // the ticket's public key for the realm.
    template <typename TokenClass>
    static std::shared_ptr<ZTMServiceTicket>
    serviceTicketWithRequest(const ZTMInitialToken::RequestRef &request,
                             const std::shared_ptr<ZTMSSOToken> &ssoToken) {
        return serviceTicketWithRequest(request, ssoToken, std::make_shared<TokenClass>());
    }
    static std::shared_ptr<ZTMServiceTicket>
    serviceTicketWithRequest(const ZTMInitialToken::RequestRef &request,
                             const std::shared_ptr<ZTMSSOToken> &ssoToken,
                             std::shared_ptr<ZTMInitialToken> initialToken);

    const std::shared_ptr<ZTMInitialToken> &initialToken() const { return initialToken_; }
    platform::security::KeyRef publicKey() const { return publicKey_.get(); }
    void setPublicKey(platform::security::KeyRef key) { publicKey_.set(std::move(key)); }
    std::optional<platform::Value> deviceIdentity() const { return deviceIdentity_.get(); }
    void setDeviceIdentity(std::optional<platform::Value> identity) {
        deviceIdentity_.set(std::move(identity));
    }

    // The ticket string, or null without initial token or public key, or when compression fails.
    std::optional<std::string> tokenString() const;

private:
    std::shared_ptr<ZTMInitialToken> initialToken_;
    ZTMAtomicProperty<platform::security::KeyRef> publicKey_;
    ZTMAtomicProperty<std::optional<platform::Value>> deviceIdentity_;
};
