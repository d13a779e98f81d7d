// ZTMProvisionManager: key and version lookups with their built-in fallback, verified storing of a
// new certificate, and forgetting a realm's certificate.
#include "ZTMProvisionManager.h"

#include <ZTFLog.h>

#include <security/keychain.h>
#include <security/trust.h>

#include <algorithm>

namespace keychain = platform::security::keychain;
namespace security = platform::security;
using platform::Value;

namespace {

// Finds a realm's public key in two steps: the settings give a certificate label, and the keychain
// gives the certificate under that label. If either step yields nothing, the lookups turn to the
// default certificate and version, which a subclass can override. Storing runs in a fixed order:
// evaluate the certificate, add it to the keychain, remove older ones with its label, then write
// the settings. A failure in the first two steps therefore leaves the realm with its previous key.
ZTMKeychainItemInfo certificateQuery(std::optional<std::string_view> label) {
    ZTMKeychainItemInfo item;
    item.setClassCode(keychain::kClassCertificate);
    item.setLabel(label);
    return item;
}

// A search answers with nothing, one item or a list; callers get a list in each case, empty when
// nothing was found.
std::vector<ZTMKeychainItemInfo> itemsOf(std::optional<ZTMKeychainSearchResult> result) {
    if (!result)
        return {};
    if (auto *single = std::get_if<ZTMKeychainItemInfo>(&*result))
        return {std::move(*single)};
    return std::get<std::vector<ZTMKeychainItemInfo>>(std::move(*result));
}

// Unspecified passes as well as Proceed: it means the chain is valid and the user has made no
// explicit trust decision. A failed evaluation counts as not verified.
bool verifiesNow(const security::CertificateRef &certificate) {
    auto trust = security::Trust::create({certificate}, security::TrustPolicy::basicX509());
    if (!trust)
        return false;
    security::TrustResult result = security::TrustResult::Invalid;
    if ((*trust)->evaluate(&result) != security::kStatusSuccess)
        return false;
    return result == security::TrustResult::Proceed || result == security::TrustResult::Unspecified;
}

} // namespace

ZTMProvisionManager::ZTMProvisionManager(std::shared_ptr<ZTMSettings> settings,
                                         std::shared_ptr<ZTMKeychainManager> keychainManager)
    : settings_(std::move(settings)), keychain_(std::move(keychainManager)) {}

// Returns the first match whose reference holds DER data that parses, skipping the others, and
// null if there is none.
security::CertificateRef ZTMProvisionManager::storedCertificate(const std::string &label) const {
    auto query = certificateQuery(label);
    query.setReturnRef(true);
    for (const auto &item : itemsOf(keychain_->searchItemWithInfo(query))) {
        auto ref = item.valueRef();
        if (ref && ref->isData())
            if (auto certificate = security::Certificate::fromDER(*ref->asData()))
                return certificate;
    }
    return nullptr;
}

security::KeyRef ZTMProvisionManager::publicKeyForRealm(std::string_view realm) {
    double start = ZTF_PROFILE_START(std::nullopt);
    security::CertificateRef certificate;
    if (auto label = settings_->publicKeyCertificateNameForRealm(realm); label && !label->empty())
        certificate = storedCertificate(*label);
    // Reached when the realm has no label and also when its certificate is no longer in the
    // keychain.
    if (!certificate)
        certificate = defaultPublicKeyCertificateForRealm(realm);
    security::KeyRef key;
    if (certificate) {
        // The trust object serves only to get at the key. If it cannot be made, the error is
        // logged and the caller receives a null key.
        auto trust = security::Trust::create({certificate}, security::TrustPolicy::basicX509());
        if (!trust) {
            ZTF_LOG_ERROR("Failed to create trust instance with error: %d",
                          static_cast<int>(trust.error().code()));
        } else {
            security::TrustResult ignored = security::TrustResult::Invalid;
            (void)(*trust)->evaluate(&ignored); // the outcome does not matter for a pinned certificate
            key = (*trust)->copyPublicKey();
            if (!key)
                ZTF_LOG_ERROR("Failed create public key");
        }
    }
    ZTF_PROFILE_END(std::nullopt, start);
    return key;
}

std::string ZTMProvisionManager::publicKeyVersionForRealm(std::string_view realm) {
    std::optional<std::string> version = settings_->publicKeyVersionForRealm(realm);
    if (version && !version->empty()) {
        auto label = settings_->publicKeyCertificateNameForRealm(realm);
        // The version counts only while its certificate can be loaded. With version "5" saved but
        // the certificate gone, publicKeyForRealm() uses the default certificate, and "5" would
        // name the wrong key.
        if (!label || label->empty() || !storedCertificate(*label))
            version.reset();
    }
    if (version && !version->empty())
        return *version;
    return defaultPublicKeyVersionForRealm(realm).value_or("");
}

bool ZTMProvisionManager::setPublicKeyWithCertificate(const security::CertificateRef &certificate,
                                                      std::optional<std::string_view> version,
                                                      std::string_view realm) {
    if (!certificate || !verifiesNow(certificate))
        return false;
    // The settings keep this label, and storedCertificate() later searches by it.
    std::string label = certificate->subjectSummary();

    ZTMKeychainItemInfo item;
    item.setClassCode(keychain::kClassCertificate);
    item.setValueRef(Value(certificate->der()));
    ZTF_LOG_DEBUG("Storing public key certificate with info = %@", item.attributes());
    security::SecurityStatus status = keychain_->storeItemWithInfo(item, true);
    // A duplicate is let through for now; the search below decides whether it is this certificate.
    if (status != security::kStatusSuccess && status != security::kStatusDuplicateItem)
        return false;

    auto query = certificateQuery(label);
    query.setReturnRef(true);
    // Older certificates can share the label with the new one, so one match would not be enough to
    // find them all.
    query.setReturnLimit(ZTMKeychainItemInfo::kReturnLimitAll);
    std::vector<ZTMKeychainItemInfo> stored = itemsOf(keychain_->searchItemWithInfo(query));
    // Compares the whole DER encoding, because a renewed certificate can have the same label and
    // still be a different one.
    auto isNew = [&](const ZTMKeychainItemInfo &entry) {
        auto ref = entry.valueRef();
        return ref && ref->isData() && *ref->asData() == certificate->der();
    };
    // A duplicate counts as stored only when it is this very certificate; another one with the same
    // issuer and serial must not be replaced by removing it.
    if (status == security::kStatusDuplicateItem && std::none_of(stored.begin(), stored.end(), isNew))
        return false;

    // Only now that the new item is in place do the older ones with its label go.
    bool removed = true;
    for (const auto &entry : stored) {
        if (isNew(entry))
            continue;
        // The label alone would also match the new certificate, so issuer, serial number and
        // access group are copied from the old entry to narrow the removal to it.
        ZTMKeychainItemInfo old = certificateQuery(label);
        for (const char *key :
             {keychain::kAttrIssuer, keychain::kAttrSerialNumber, keychain::kAttrAccessGroup})
            if (const Value *v = entry.attributes().find(key))
                old.attributeDictionary().set(key, *v);
        // The removal stands left of the && so that it still runs for the remaining entries after
        // one has failed.
        removed = keychain_->removeItemWithInfo(old) && removed;
    }
    if (removed)
        ZTF_LOG_INFO("Removed previous DS Public Key certificate");

    // Written last, so every earlier return of false leaves the realm's label and version as they
    // were.
    settings_->setPublicKeyCertificateName(label, realm);
    settings_->setPublicKeyVersion(version, realm);
    return true;
}

void ZTMProvisionManager::clearPublicKeyForRealm(std::string_view realm) {
    // The keychain item goes first, because the label in the settings is what finds it and is
    // overwritten next.
    if (auto label = settings_->publicKeyCertificateNameForRealm(realm); label && !label->empty())
        keychain_->removeItemWithInfo(certificateQuery(*label));
    settings_->setPublicKeyCertificateName("", realm);
    settings_->setPublicKeyVersion("", realm);
}
