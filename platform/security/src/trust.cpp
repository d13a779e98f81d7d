// Trust evaluation with OpenSSL's verifier. A fresh store is built for each evaluation so anchors
// added to the device's folders are seen at once; the device's explicit lists are consulted first.
#include <security/trust.h>

#include "certificate_impl.h"
#include "device_paths.h"

#include <foundation/clock.h>

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace platform::security {

namespace {

std::mutex &settingsMutex() {
    static std::mutex m;
    return m;
}
std::string &evOID() {
    static std::string oid = "2.23.140.1.1";
    return oid;
}

// Every PEM certificate of the files in a device folder (none when the folder is missing).
std::vector<CertificateRef> folderCertificates(std::string_view deviceFolder) {
    std::vector<CertificateRef> out;
    std::filesystem::path folder = detail::hostPath(deviceFolder);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return out;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto &certificate : Certificate::fromPEM(text))
            out.push_back(std::move(certificate));
    }
    return out;
}

bool listed(const std::vector<CertificateRef> &list, const Certificate &certificate) {
    for (const auto &c : list)
        if (*c == certificate)
            return true;
    return false;
}

// A loopback server is often named by its address, which matches IP entries, not DNS names.
bool isAddress(const std::string &host) {
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool listedX509(const std::vector<CertificateRef> &list, X509 *x509) {
    for (const auto &c : list)
        if (X509_cmp(c->impl().x509.get(), x509) == 0)
            return true;
    return false;
}

TrustResult resultForError(int error) {
    switch (error) {
    case X509_V_OK:
        return TrustResult::Unspecified;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_INVALID_PURPOSE:
        return TrustResult::RecoverableTrustFailure;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_INVALID_NON_CA:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return TrustResult::FatalTrustFailure;
    default:
        return TrustResult::OtherError;
    }
}

bool hasPolicy(const Certificate &certificate, const std::string &oid) {
    auto *policies = static_cast<CERTIFICATEPOLICIES *>(
        X509_get_ext_d2i(certificate.impl().x509.get(), NID_certificate_policies, nullptr, nullptr));
    if (!policies)
        return false;
    bool found = false;
    for (int i = 0; i < sk_POLICYINFO_num(policies) && !found; ++i) {
        char text[128];
        OBJ_obj2txt(text, sizeof text, sk_POLICYINFO_value(policies, i)->policyid, 1);
        found = oid == text;
    }
    CERTIFICATEPOLICIES_free(policies);
    return found;
}

struct StoreFree {
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

} // namespace

void setExtendedValidationPolicyOID(std::string oid) {
    std::lock_guard lock(settingsMutex());
    evOID() = std::move(oid);
}

std::string extendedValidationPolicyOID() {
    std::lock_guard lock(settingsMutex());
    return evOID();
}

Result<std::shared_ptr<Trust>> Trust::create(std::vector<CertificateRef> chain, TrustPolicy policy) {
    if (chain.empty())
        return statusError(kStatusBadParameter);
    for (const auto &c : chain)
        if (!c)
            return statusError(kStatusBadParameter);
    return std::shared_ptr<Trust>(new Trust(std::move(chain), std::move(policy)));
}

void Trust::setAnchorCertificates(std::vector<CertificateRef> anchors) { anchors_ = std::move(anchors); }
void Trust::setVerifyDate(Date date) { verifyDate_ = date; }

SecurityStatus Trust::evaluate(TrustResult *result) {
    result_ = TrustResult::Invalid;
    evOrganization_.clear();
    const Certificate &leaf = *chain_.front();

    const auto distrusted = folderCertificates(detail::kDistrustedFolder);
    for (const auto &c : chain_) {
        if (listed(distrusted, *c)) {
            result_ = TrustResult::Deny;
            if (result)
                *result = result_;
            return kStatusSuccess;
        }
    }
    if (!leaf.publicKey()) {
        result_ = TrustResult::FatalTrustFailure;
        if (result)
            *result = result_;
        return kStatusSuccess;
    }
    const bool explicitlyTrusted = listed(folderCertificates(detail::kTrustedFolder), leaf);

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(
        X509_STORE_CTX_new_ex(detail::libraryContext(), nullptr));
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    if (!store || !ctx || !untrusted)
        return kStatusNotAvailable;
    if (anchors_) {
        for (const auto &a : *anchors_)
            if (a)
                X509_STORE_add_cert(store.get(), a->impl().x509.get());
    } else {
        X509_STORE_set_default_paths_ex(store.get(), detail::libraryContext(), nullptr);
        for (const auto &a : folderCertificates(detail::kAnchorsFolder))
            X509_STORE_add_cert(store.get(), a->impl().x509.get());
    }
    if (explicitlyTrusted)
        X509_STORE_add_cert(store.get(), leaf.impl().x509.get());
    for (size_t i = 1; i < chain_.size(); ++i)
        sk_X509_push(untrusted.get(), chain_[i]->impl().x509.get());

    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.impl().x509.get(), untrusted.get()) != 1)
        return kStatusNotAvailable;
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    // Anchors need not be self-signed (a listed leaf, an intermediate set as anchor).
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    const Date when = verifyDate_ ? *verifyDate_ : Clock::now();
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(when.unixSeconds()));
    if (policy_.kind == TrustPolicy::Kind::SSL) {
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        if (isAddress(policy_.hostName))
            X509_VERIFY_PARAM_set1_ip_asc(param, policy_.hostName.c_str());
        else if (!policy_.hostName.empty())
            X509_VERIFY_PARAM_set1_host(param, policy_.hostName.c_str(), policy_.hostName.size());
    }

    const int verified = X509_verify_cert(ctx.get());
    const int error = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
    result_ = resultForError(error);
    // An issuer the verifier found (an anchor among them) may be the distrusted one.
    if (STACK_OF(X509) *built = X509_STORE_CTX_get0_chain(ctx.get())) {
        for (int i = 0; i < sk_X509_num(built); ++i)
            if (X509 *x = sk_X509_value(built, i); listedX509(distrusted, x))
                result_ = TrustResult::Deny;
    }
    if (result_ == TrustResult::Unspecified && explicitlyTrusted)
        result_ = TrustResult::Proceed;
    if ((result_ == TrustResult::Unspecified || result_ == TrustResult::Proceed) &&
        hasPolicy(leaf, extendedValidationPolicyOID()))
        evOrganization_ = leaf.subjectOrganization();
    if (result)
        *result = result_;
    return kStatusSuccess;
}

KeyRef Trust::copyPublicKey() const { return chain_.front()->publicKey(); }

Value::Dictionary Trust::copyResult() const {
    Value::Dictionary out;
    out[kTrustResultValueKey] = Value(static_cast<int>(result_));
    if (!evOrganization_.empty())
        out[kTrustEVOrganizationNameKey] = Value(evOrganization_);
    return out;
}

} // namespace platform::security
