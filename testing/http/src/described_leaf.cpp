// Leaves a test describes: organisation, certificate policies, or a chain the anchor does not open.
#include <testing/http/certificates.h>
#include <testing/http/x509.h>

#include <foundation/clock.h>

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testing_http {

namespace {

// The certificate-policies extension as OpenSSL's "DER:" configuration value (its policy syntax
// needs a configuration database): SEQUENCE OF PolicyInformation { policyIdentifier }.
std::string certificatePolicies(const std::vector<std::string> &oids) {
    // Each OID becomes its own SEQUENCE, and one outer SEQUENCE wraps them all. For "1.2.3" the
    // OID encodes as 06 02 2A 03, the inner wrapper adds 30 04 and the outer 30 06, giving
    // "DER:3006300406022A03".
    std::string policies;
    for (const auto &oid : oids) {
        // The flag 1 accepts dotted numbers alone, so an OpenSSL short or long name fails instead
        // of being looked up.
        ASN1_OBJECT *object = OBJ_txt2obj(oid.c_str(), 1);
        unsigned char *der = nullptr;
        // With a null pointer passed in, OpenSSL allocates the buffer itself, hence the
        // OPENSSL_free below. Text that does not parse gives a length of 0 and ends in the throw.
        const int length = object ? i2d_ASN1_OBJECT(object, &der) : 0;
        ASN1_OBJECT_free(object);
        if (length <= 0)
            throw std::runtime_error("test certificate: policy OID " + oid);
        std::string encoded(reinterpret_cast<const char *>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
        policies += std::string{'\x30', static_cast<char>(encoded.size())} + encoded;
    }
    // Lengths are written as one byte, which DER allows up to 127. Checking the total covers the
    // inner lengths too, since each is smaller than the total.
    if (policies.size() > 127)
        throw std::runtime_error("test certificate: too many policies");
    const std::string bytes = std::string{'\x30', static_cast<char>(policies.size())} + policies;
    std::string text = "DER:";
    char hex[4];
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        text += hex;
    }
    return text;
}

// Both CAs made through here share name and serial, so an untrusted leaf names an issuer that
// looks like the anchor; the key and signature tell them apart.
x509::CertPtr makeCA(EVP_PKEY *key, time_t now) {
    return x509::makeCertificate(
        key,
        {"testing-http",
         "testing-http CA",
         1,
         now - 86400 * 2,
         now + 86400 * 3650,
         {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"}}},
        nullptr, key);
}

} // namespace

TestCertificates TestCertificates::makeDescribed(const LeafDescription &leaf) {
    const time_t now = static_cast<time_t>(platform::Clock::now().unixSeconds());
    x509::KeyPtr caKey = x509::makeRSAKey();
    x509::CertPtr ca = makeCA(caKey.get(), now);
    x509::KeyPtr otherKey = x509::makeRSAKey();
    x509::CertPtr other = makeCA(otherKey.get(), now);

    std::vector<std::pair<int, std::string>> extensions{{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                                        {NID_basic_constraints, "critical,CA:FALSE"},
                                                        {NID_ext_key_usage, "serverAuth"}};
    if (!leaf.policyOIDs.empty())
        extensions.emplace_back(NID_certificate_policies, certificatePolicies(leaf.policyOIDs));
    x509::KeyPtr leafKey = x509::makeRSAKey();
    x509::CertPtr leafCert = x509::makeCertificate(
        leafKey.get(), {leaf.organization, "localhost", 2, now - 86400, now + 86400 * 30, extensions},
        leaf.untrusted ? other.get() : ca.get(), leaf.untrusted ? otherKey.get() : caKey.get());
    // caPEM is the first CA even when the other one signed the leaf, which is what makes that
    // chain fail.
    return {x509::pem(ca.get()), x509::pem(leafCert.get()), x509::pem(leafKey.get())};
}

} // namespace testing_http
