// ZTMHTTPAuthenticationHandler: the authenticate request. Each try builds a fresh envelope of the
// initial token for the realm's current key; connection failures are retried while the request's time
// budget lasts (at most three tries). The external flavour keeps the sign-in's password for the flow
// and installs a server certificate the service hands out.
//
// Invariants:
// - The budget is measured on the platform clock from the start of each try.
// - Without an envelope nothing is sent: the request ends at once with a general failure.
// - A certificate is installed only when the service names a new key version and the certificate
//   verifies and is stored; otherwise the realm keeps its key.
#pragma once

#include "ZTMBaseLocale.h"
#include "ZTMHTTPHandler.h"
#include <Zenthra/ZTMAtomicProperty.h>

#include <security/certificate.h>

#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ZTMInitialToken;
class ZTMFactoryProtocol;

class ZTMHTTPAuthenticationHandler : public ZTMHTTPHandler {
public:
    std::shared_ptr<ZTMInitialToken> token() const { return token_.get(); }
    void setToken(std::shared_ptr<ZTMInitialToken> token) { token_.set(std::move(token)); }
    std::string policyVersion() const { return policyVersion_.get(); }
    void setPolicyVersion(std::string version) { policyVersion_.set(std::move(version)); }
    ZTMExternalAuthenticationRequestRef request() const { return request_.get(); }
    void setRequest(ZTMExternalAuthenticationRequestRef request) { request_.set(std::move(request)); }
    std::optional<std::string> realm() const;
    int tryCounter() const { return tryCounter_.load(); }
    platform::Date startInvocationDate() const;
    // Where the realm's key comes from (the flow controller); the default factory when unset.
    void setFactory(std::weak_ptr<ZTMFactoryProtocol> factory);

    Fields requestBody() const override;
    void launchMethodInvocation() override;
    void didReceiveResponse(const Response &response) override;
    void didStopWithError(const platform::Error &error) override;

    static bool isConnectionError(const platform::Error &error);
    bool shouldRetryMethodInvocationAfterError(const platform::Error &error);

protected:
    std::shared_ptr<ZTMFactoryProtocol> factory() const;

private:
    void endTrySequence();

    mutable std::mutex authMutex_;
    ZTMAtomicProperty<std::shared_ptr<ZTMInitialToken>> token_;
    ZTMAtomicProperty<std::string> policyVersion_{"1.0"};
    ZTMAtomicProperty<ZTMExternalAuthenticationRequestRef> request_;
    std::atomic<int> tryCounter_{0};
    platform::Date startInvocationDate_{1e18};
    std::optional<platform::Value::Dictionary> envelope_;
    std::weak_ptr<ZTMFactoryProtocol> factory_;
    bool factorySet_ = false;
};

class ZTMHTTPExternalAuthenticationHandler : public ZTMHTTPAuthenticationHandler {
public:
    static std::shared_ptr<ZTMHTTPExternalAuthenticationHandler> handler() {
        return ZTMHTTPHandler::handler<ZTMHTTPExternalAuthenticationHandler>();
    }

    std::optional<std::string> password() const { return password_.get(); }
    void setPassword(std::optional<std::string> password) { password_.set(std::move(password)); }

    void didStopWithResponse(const Response &response) override;
    void updatePublicKeyWithResponse(const Response &response);

private:
    ZTMAtomicProperty<std::optional<std::string>> password_;
};

// The certificate of a "dp" text: the PEM block's markers cut out, the rest Base64 (line breaks
// skipped) of DER bytes. Null when nothing decodes to a certificate.
platform::security::CertificateRef ZTMCertificateFromPEMText(std::string_view text);
