// The default server-trust evaluation: a trust object of the presented chain with the SSL policy
// for the host, anchored in the host's store and the device's anchors folder, on the clock.
#include "exchange.h"

#include <security/trust.h>

namespace platform::net::detail {

bool evaluateServerTrust(const std::vector<Data> &chain, const std::string &host) {
    std::vector<security::CertificateRef> certs;
    for (const auto &der : chain)
        if (auto c = security::Certificate::fromDER(der))
            certs.push_back(std::move(c));
    if (certs.empty())
        return false;
    auto trust = security::Trust::create(std::move(certs), security::TrustPolicy::ssl(host));
    if (!trust.ok())
        return false;
    security::TrustResult result = security::TrustResult::Invalid;
    if ((*trust)->evaluate(&result) != 0)
        return false;
    return result == security::TrustResult::Proceed || result == security::TrustResult::Unspecified;
}

} // namespace platform::net::detail
