// Certificates for tests: RSA-2048 CAs and leaves signed with SHA-256, made with OpenSSL directly.
#include <security/testing.h>

#include <foundation/clock.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

namespace platform::security::testkit {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509 *p) const { X509_free(p); }
};

EVP_PKEY *sharedKey() {
    static EVP_PKEY *key = [] {
        EVP_PKEY *k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
        if (!k)
            throw std::runtime_error("RSA key generation failed");
        return k;
    }();
    return key;
}

std::string keyPEM(EVP_PKEY *key) {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

void addEntry(X509_NAME *name, const char *field, const std::string &value) {
    if (!value.empty())
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(value.c_str()), -1, -1, 0);
}

void addExtension(X509 *cert, X509V3_CTX *ctx, int nid, const std::string &value) {
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (!ext)
        throw std::runtime_error("bad test certificate extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Issues a certificate for `spec`; `issuer` null means self-signed.
Identity issue(const CertificateSpec &spec, const Identity *issuer, bool ca) {
    std::unique_ptr<X509, X509Free> cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), spec.serial);
    const Date now = Clock::now();
    const Date notBefore = spec.notBefore.value_or(now.addingSeconds(-86400));
    const Date notAfter = spec.notAfter.value_or(now.addingSeconds(365 * 86400.0));
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(notBefore.unixSeconds()));
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(notAfter.unixSeconds()));

    X509_NAME *name = X509_get_subject_name(cert.get());
    addEntry(name, "C", spec.country);
    addEntry(name, "O", spec.organization);
    addEntry(name, "OU", spec.organizationalUnit);
    addEntry(name, "CN", spec.commonName);
    std::unique_ptr<X509, X509Free> issuerCert;
    if (issuer) {
        const Data &der = issuer->certificate->der();
        const unsigned char *p = der.data();
        issuerCert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert.get()));
    } else {
        X509_set_issuer_name(cert.get(), name);
    }
    X509_set_pubkey(cert.get(), sharedKey());

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuerCert ? issuerCert.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (ca) {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "CA:FALSE");
        addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    }
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (!spec.dnsNames.empty()) {
        std::string names;
        for (const auto &dns : spec.dnsNames) {
            unsigned char address[16];
            const bool ip = inet_pton(AF_INET, dns.c_str(), address) == 1 ||
                            inet_pton(AF_INET6, dns.c_str(), address) == 1;
            names.append(names.empty() ? "" : ",").append(ip ? "IP:" : "DNS:").append(dns);
        }
        addExtension(cert.get(), &ctx, NID_subject_alt_name, names);
    }
    if (!spec.policyOIDs.empty()) {
        CERTIFICATEPOLICIES *policies = CERTIFICATEPOLICIES_new();
        for (const auto &oid : spec.policyOIDs) {
            POLICYINFO *info = POLICYINFO_new();
            ASN1_OBJECT_free(info->policyid);
            info->policyid = OBJ_txt2obj(oid.c_str(), 1);
            sk_POLICYINFO_push(policies, info);
        }
        X509_add1_ext_i2d(cert.get(), NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT);
        CERTIFICATEPOLICIES_free(policies);
    }
    if (X509_sign(cert.get(), sharedKey(), EVP_sha256()) <= 0)
        throw std::runtime_error("test certificate signing failed");

    unsigned char *der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    Data bytes(der, der + length);
    OPENSSL_free(der);
    Identity identity;
    identity.certificate = Certificate::fromDER(bytes);
    identity.certificatePEM = identity.certificate->pem();
    identity.privateKeyPEM = testPrivateKeyPEM();
    identity.privateKey = Key::privateKeyFromPEM(identity.privateKeyPEM);
    return identity;
}

} // namespace

const std::string &testPrivateKeyPEM() {
    static const std::string pem = keyPEM(sharedKey());
    return pem;
}

Identity makeCertificateAuthority(const CertificateSpec &spec) { return issue(spec, nullptr, true); }
Identity makeLeaf(const Identity &issuer, const CertificateSpec &spec) { return issue(spec, &issuer, false); }
Identity makeSelfSignedLeaf(const CertificateSpec &spec) { return issue(spec, nullptr, false); }

SecurityStatus writeIdentity(const Identity &identity, const std::filesystem::path &folder,
                             const std::string &name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream crt(folder / (name + ".crt"), std::ios::binary | std::ios::trunc);
    crt << identity.certificatePEM;
    std::ofstream key(folder / (name + ".key"), std::ios::binary | std::ios::trunc);
    key << identity.privateKeyPEM;
    return crt && key ? kStatusSuccess : kStatusNotAvailable;
}

} // namespace platform::security::testkit
