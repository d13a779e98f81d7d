/*
 * Sends the sign-in request and decides whether a failed try is repeated. A launch counts the try,
 * builds a token envelope with the realm's public key, notes the start time and hands over to the
 * base class, which asks requestBody for the fields. A failure arrives in didStopWithError, which
 * takes the elapsed time off the timeout and then launches again or ends the sequence; a response
 * ends it at once. authMutex_ guards the envelope, the start time and the factory reference. The
 * external variant looks for a newer realm key in a successful response before passing it on.
 */
#include "ZTMHTTPAuthenticationHandler.h"

#include "ZTMFactory.h"
#include "ZTMInitialToken.h"

#include <ZTFEncryption.h>
#include <ZTFLog.h>
#include <ZTFPrincipal.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/process.h>
#include <foundation/text.h>

#include <algorithm>

using platform::Error;
using platform::Value;

namespace {

constexpr double kDefaultTimeout = 60.0;
constexpr int kMaxTries = 3;
const platform::Date kDistantFuture{1e18};

} // namespace

std::optional<std::string> ZTMHTTPAuthenticationHandler::realm() const {
    auto r = request();
    return r ? r->realm() : std::nullopt;
}

platform::Date ZTMHTTPAuthenticationHandler::startInvocationDate() const {
    std::lock_guard lock(authMutex_);
    return startInvocationDate_;
}

void ZTMHTTPAuthenticationHandler::setFactory(std::weak_ptr<ZTMFactoryProtocol> factory) {
    std::lock_guard lock(authMutex_);
    factory_ = std::move(factory);
    factorySet_ = true;
}

std::shared_ptr<ZTMFactoryProtocol> ZTMHTTPAuthenticationHandler::factory() const {
    std::lock_guard lock(authMutex_);
    // A factory that was set but has since gone gives null here; the default one is used only if
    // setFactory was never called.
    if (factorySet_)
        return factory_.lock();
    // Not owned: the default factory lives as long as the entry object, which is the process.
    ZTMFactoryProtocol *shared = ZTMFactory::defaultFactory();
    return shared ? std::shared_ptr<ZTMFactoryProtocol>(shared, [](ZTMFactoryProtocol *) {}) : nullptr;
}

ZTMHTTPHandler::Fields ZTMHTTPAuthenticationHandler::requestBody() const {
    auto tok = token();
    std::lock_guard lock(authMutex_);
    Fields fields{{"u", Value(platform::process::locale())}};
    // Field order matters: the base class stops at the first null value, so a null envelope would
    // also drop "pv" and "t". The optional key version therefore comes last.
    fields.emplace_back("za", envelope_ ? std::optional<Value>(Value(*envelope_)) : std::nullopt);
    fields.emplace_back("pv", Value(policyVersion()));
    auto version = tok ? tok->dsKeyVersion() : std::nullopt;
    fields.emplace_back("t", version ? std::optional<Value>(Value(*version)) : std::nullopt);
    return fields;
}

void ZTMHTTPAuthenticationHandler::launchMethodInvocation() {
    // A timeout under one second counts as unset. Retries get here with more than one second left,
    // so they keep their reduced budget.
    if (timeout() < 1.0)
        setTimeout(kDefaultTimeout);
    tryCounter_.fetch_add(1);
    auto tok = token();
    auto components = factory();
    std::optional<Value::Dictionary> envelope;
    if (tok && components) {
        auto provisioning = components->provisionManager();
        auto r = realm();
        if (provisioning && r)
            envelope = tok->tokenEnvelopeWithPublicKey(provisioning->publicKeyForRealm(*r));
    }
    // An empty envelope is treated like a missing one, so both take the failure path below.
    if (envelope && envelope->empty())
        envelope.reset();
    {
        std::lock_guard lock(authMutex_);
        startInvocationDate_ = platform::Clock::now();
        envelope_ = envelope;
    }
    if (!envelope) {
        // A body without its envelope would only be refused: fail here and send nothing.
        ZTF_LOG_ERROR("Failed to create token envelope");
        auto self = std::static_pointer_cast<ZTMHTTPAuthenticationHandler>(shared_from_this());
        platform::Queue::performOnMainAndWait([self] {
            // The sequence is closed first and the base version is called by name, which bypasses
            // this class's retry decision.
            self->endTrySequence();
            self->ZTMHTTPHandler::didStopWithError(ZTMMakeError(kZTMErrorGeneral, kZTMTextOops));
        });
        return;
    }
    ZTMHTTPHandler::launchMethodInvocation();
}

void ZTMHTTPAuthenticationHandler::endTrySequence() {
    auto r = request();
    auto seconds = r ? r->serverResponseTimeout() : std::nullopt;
    tryCounter_.store(0);
    {
        std::lock_guard lock(authMutex_);
        // With no try running the start date lies in the far future, and the counter is back at 0
        // for the next launch.
        startInvocationDate_ = kDistantFuture;
    }
    // Puts back the request's own timeout, which the retries have used up. Without one it becomes
    // 0, and the next launch turns that into 60 seconds.
    setTimeout(seconds.value_or(0));
}

void ZTMHTTPAuthenticationHandler::didReceiveResponse(const Response &response) {
    endTrySequence();
    // A reply needs an error code or a "pt" entry. Without this check a reply with neither would
    // pass as a success, because a missing "ec" reads as 0.
    if (!response.contains("ec") && !response.contains("pt")) {
        Error error(ZTMHTTPHandler::kHTTPServerErrorDomain, -1);
        error.setInfo(platform::kLocalizedFailureReasonKey,
                      Value(ZTMBaseLocale::localizedString(kZTMTextMalformedResponse)));
        ZTMHTTPHandler::didStopWithError(error);
        return;
    }
    ZTMHTTPHandler::didReceiveResponse(response);
}

bool ZTMHTTPAuthenticationHandler::isConnectionError(const platform::Error &error) {
    // -1001 is not in this list, so a request failing with it is not repeated, although
    // convertToZTMError reports it as a network error too.
    static constexpr int64_t kCodes[] = {-1009, -1008, -1006, -1005, -1004, -1003};
    return error.domain() == platform::kURLErrorDomain &&
           std::find(std::begin(kCodes), std::end(kCodes), error.code()) != std::end(kCodes);
}

bool ZTMHTTPAuthenticationHandler::shouldRetryMethodInvocationAfterError(const platform::Error &error) {
    // With a budget of 60 seconds, a first try failing after 20 leaves 40, which becomes the
    // second try's timeout. If that fails after 39.5, the 0.5 left is not above 1 and the sequence
    // ends. The counter already includes the failed try, so after the third one 3 < 3 stops it.
    double remaining = timeout() - platform::Clock::now().secondsSince(startInvocationDate());
    setTimeout(remaining);
    // A cancelled sign-in is never sent again, whatever became of its last try.
    return !isCanceled() && tryCounter_.load() < kMaxTries && isConnectionError(error) && remaining > 1.0;
}

void ZTMHTTPAuthenticationHandler::didStopWithError(const platform::Error &error) {
    if (shouldRetryMethodInvocationAfterError(error)) {
        ZTF_LOG_INFO("Re-try perform authentication with attempt - %i", tryCounter_.load());
        launchMethodInvocation();
        return;
    }
    endTrySequence();
    ZTMHTTPHandler::didStopWithError(error);
}

// ---- External ----

void ZTMHTTPExternalAuthenticationHandler::didStopWithResponse(const Response &response) {
    // The key is updated before the completion block runs, so a request started from that block
    // can already use it.
    updatePublicKeyWithResponse(response);
    ZTMHTTPHandler::didStopWithResponse(response);
}

void ZTMHTTPExternalAuthenticationHandler::updatePublicKeyWithResponse(const Response &response) {
    auto it = response.find("t");
    if (it == response.end())
        return;
    // The version may come as text or as a number; both become text for the comparison with the
    // stored version. Other kinds leave it empty and nothing is updated.
    std::string version = it->second.asText()     ? *it->second.asText()
                          : it->second.isNumber() ? platform::format("%@", it->second)
                                                  : std::string();
    if (version.empty())
        return;
    auto tok = token();
    auto principal = tok ? tok->principal() : nullptr;
    auto r = principal ? principal->realm() : std::nullopt;
    auto components = factory();
    auto provisioning = components ? components->provisionManager() : nullptr;
    if (!r || !provisioning || provisioning->publicKeyVersionForRealm(*r) == version)
        return;
    auto dp = response.find("dp");
    const std::string *pem = dp == response.end() ? nullptr : dp->second.asText();
    auto certificate = pem ? ZTMCertificateFromPEMText(*pem) : nullptr;
    if (!certificate)
        return;
    if (!provisioning->setPublicKeyWithCertificate(certificate, version, *r))
        ZTF_LOG_ERROR("Failed to update DS Public Key certificate");
}

platform::security::CertificateRef ZTMCertificateFromPEMText(std::string_view text) {
    std::string body(text);
    // Only the first occurrence of each marker is cut, and a text without markers is decoded as it
    // stands.
    for (const char *marker : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"}) {
        auto at = body.find(marker);
        if (at != std::string::npos)
            body.erase(at, std::char_traits<char>::length(marker));
    }
    body = platform::trimWhitespaceAndNewlines(body);
    if (body.empty())
        return nullptr;
    auto der = ZTFDecodeBase64(body);
    if (!der || der->empty())
        return nullptr;
    return platform::security::Certificate::fromDER(*der);
}
