// The service's keys and certificates, made once per process with OpenSSL: a test root that signs
// the production, other, next and expired certificates, and a self-signed one that no root vouches
// for. Validity is fixed in absolute dates, so a virtual clock anywhere in the 2020s sees the same.
#include <testing/http/x509.h>
#include <testing/signon/codec.h>
#include <testing/signon/standin.h>

#include <foundation/base64.h>

#include <openssl/x509v3.h>

#include <array>

namespace testing_signon {
namespace {

namespace x509 = testing_http::x509;

// Both ends are seconds since the Unix epoch.
struct Validity {
    time_t notBefore;
    time_t notAfter;
};
constexpr Validity kCurrent{1577836800, 2366841600}; // 2020-01-01 to 2045-01-01
constexpr Validity kLapsed{1577836800, 1609459200};  // 2020-01-01 to 2021-01-01

// A null issuer with the certificate's own key as issuerKey makes it self-signed. The ca flag
// decides its use: a CA may sign certificates and revocation lists, the others may sign data and
// encipher keys, which is what sealing "ek" needs.
x509::CertPtr makeCert(EVP_PKEY *key, const std::string &commonName, X509 *issuer, EVP_PKEY *issuerKey,
                       long serial, Validity validity, bool ca) {
    x509::CertificateSpec spec{"signon-standin",   commonName,        serial,
                               validity.notBefore, validity.notAfter, {}};
    if (ca)
        spec.extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                           {NID_key_usage, "critical,keyCertSign,cRLSign"}};
    else
        spec.extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature,keyEncipherment"}};
    return x509::makeCertificate(key, spec, issuer, issuerKey);
}

// Each slot in keys is found by the numeric value of its KeyId, so a new id needs a larger array
// here and in the codec's parsed keys.
struct Keyring {
    std::string rootPEM;
    std::array<KeyMaterial, 5> keys;
};

// Copies everything out as bytes and text, so the material stays valid after makeKeyring frees the
// OpenSSL objects at the end of each round.
KeyMaterial describe(KeyId id, const char *version, const std::string &commonName, X509 *cert,
                     EVP_PKEY *key) {
    KeyMaterial m;
    m.id = id;
    m.version = version;
    m.certificateDER = x509::der(cert);
    m.certificateBase64 = platform::base64Encode(m.certificateDER);
    m.certificatePEM = x509::pem(cert);
    m.privateKeyPEM = x509::pem(key);
    m.subjectCommonName = commonName;
    return m;
}

Keyring makeKeyring() {
    Keyring ring;
    // The root comes first because its certificate and key sign the anchored ones below. Only its
    // certificate is kept: the key is freed on return, so nothing more can be signed under this
    // root later.
    x509::KeyPtr rootKey = x509::makeRSAKey();
    x509::CertPtr root =
        makeCert(rootKey.get(), "signon-standin test root", nullptr, rootKey.get(), 1, kCurrent, true);
    ring.rootPEM = x509::pem(root.get());

    struct Spec {
        KeyId id;
        const char *version;
        const char *commonName;
        Validity validity;
        bool anchored;
    };
    const Spec specs[] = {
        {KeyId::Production, kBuiltInKeyVersion, "signon-standin production", kCurrent, true},
        {KeyId::Other, kBuiltInKeyVersion, "signon-standin other", kCurrent, true},
        {KeyId::Next, kNextKeyVersion, "signon-standin next", kCurrent, true},
        {KeyId::Expired, kExpiredKeyVersion, "signon-standin expired", kLapsed, true},
        {KeyId::Unanchored, kUnanchoredKeyVersion, "signon-standin unanchored", kCurrent, false},
    };
    // The root has serial 1, so the five certificates here get 2 to 6. The self-signed one takes a
    // number as well.
    long serial = 2;
    for (const Spec &spec : specs) {
        x509::KeyPtr key = x509::makeRSAKey();
        x509::CertPtr cert = spec.anchored ? makeCert(key.get(), spec.commonName, root.get(), rootKey.get(),
                                                      serial++, spec.validity, false)
                                           : makeCert(key.get(), spec.commonName, nullptr, key.get(),
                                                      serial++, spec.validity, false);
        // Stored by id rather than by loop position, so the order of specs affects only the serial
        // numbers.
        ring.keys[static_cast<size_t>(spec.id)] =
            describe(spec.id, spec.version, spec.commonName, cert.get(), key.get());
    }
    return ring;
}

// The first call generates all six RSA keys and is slow; later calls return the same ring.
// Initialisation of a local static runs once, even when several threads arrive together.
const Keyring &keyring() {
    static const Keyring ring = makeKeyring();
    return ring;
}

} // namespace

const KeyMaterial &key(KeyId id) { return keyring().keys[static_cast<size_t>(id)]; }

const std::string &testRootPEM() { return keyring().rootPEM; }

namespace codec {

// The order of this list is the order in which openEnvelope tries the keys, so Production comes
// before Other for the version they share. An unknown version gives an empty list.
std::vector<KeyId> keysForVersion(std::string_view version) {
    std::vector<KeyId> ids;
    for (KeyId id : {KeyId::Production, KeyId::Other, KeyId::Next, KeyId::Expired, KeyId::Unanchored})
        if (key(id).version == version)
            ids.push_back(id);
    return ids;
}

} // namespace codec
} // namespace testing_signon
