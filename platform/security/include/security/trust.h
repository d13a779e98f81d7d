// Trust evaluation of a certificate chain under a basic X.509 or SSL (host name) policy, against
// anchors, at a time (the platform clock unless set).
//
// Invariants: evaluation is deterministic for a given chain, policy, anchors, device trust lists and
// time. Results: 1 proceed (leaf in the device's explicit trust list), 3 deny (leaf or an issuer
// explicitly distrusted), 4 unspecified (chains to an anchor), 5 recoverable failure (expired, not yet
// valid, host mismatch, unknown root), 6 fatal (malformed chain, unsupported key), 7 other error, 0 not
// evaluated. The leaf's public key can be copied from any trust, evaluated or not, trusted or not.
// A Trust is used by one thread at a time.
//
// Anchors, unless set on the trust: the host's store plus every PEM certificate in
// "/Library/Security/Anchors/" of the device root. The device's explicit lists are the PEM certificates
// in "/Library/Security/Trusted/" (proceed) and "/Library/Security/Distrusted/" (deny).
#pragma once

#include <security/certificate.h>
#include <security/status.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::security {

enum class TrustResult : uint32_t {
    Invalid = 0,
    Proceed = 1,
    Deny = 3,
    Unspecified = 4,
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

// Keys of copyResult().
inline constexpr const char *kTrustResultValueKey = "TrustResultValue";
inline constexpr const char *kTrustEVOrganizationNameKey = "EVOrganizationName";

// The policy OID that marks an extended-validation leaf (a setting; default "2.23.140.1.1").
void setExtendedValidationPolicyOID(std::string oid);
std::string extendedValidationPolicyOID();

struct TrustPolicy {
    enum class Kind { BasicX509, SSL };
    Kind kind = Kind::BasicX509;
    std::string hostName; // SSL only; empty means no host check

    static TrustPolicy basicX509() { return {}; }
    static TrustPolicy ssl(std::string host) { return {Kind::SSL, std::move(host)}; }
};

class Trust {
public:
    // The leaf comes first, then any intermediates. Errors: kStatusBadParameter for an empty chain.
    static Result<std::shared_ptr<Trust>> create(std::vector<CertificateRef> chain, TrustPolicy policy);

    // Replaces the default anchors (the host store and the device's anchor folder) by these.
    void setAnchorCertificates(std::vector<CertificateRef> anchors);
    void setVerifyDate(Date date);

    // Evaluates (again) and answers kStatusSuccess with the result, or an error status when the trust
    // could not be evaluated at all.
    SecurityStatus evaluate(TrustResult *result);
    TrustResult result() const { return result_; }

    // The leaf's public key; none only when the leaf's key is of an unsupported kind.
    KeyRef copyPublicKey() const;
    // kTrustResultValueKey (the result as an integer) and, for an EV leaf with result 1 or 4,
    // kTrustEVOrganizationNameKey (the leaf's subject organisation).
    Value::Dictionary copyResult() const;

    const std::vector<CertificateRef> &certificates() const { return chain_; }

private:
    Trust(std::vector<CertificateRef> chain, TrustPolicy policy)
        : chain_(std::move(chain)), policy_(std::move(policy)) {}

    std::vector<CertificateRef> chain_;
    TrustPolicy policy_;
    std::optional<std::vector<CertificateRef>> anchors_;
    std::optional<Date> verifyDate_;
    TrustResult result_ = TrustResult::Invalid;
    std::string evOrganization_;
};

} // namespace platform::security
