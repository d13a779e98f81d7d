// Fuzz target: hostile DER bytes as a certificate. Every accessor and a trust evaluation must cope
// with whatever parses, and a parsed certificate must survive its own DER and PEM round trips.
#include <security/certificate.h>
#include <security/trust.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace platform::security;
    auto certificate = Certificate::fromDER(Bytes(data, size));
    if (!certificate)
        return 0;
    (void)certificate->subjectSummary();
    (void)certificate->subjectText();
    (void)certificate->issuerText();
    (void)certificate->subjectDER();
    (void)certificate->issuerDER();
    (void)certificate->serialNumber();
    (void)certificate->subjectOrganization();
    (void)certificate->notBefore();
    (void)certificate->notAfter();
    if (auto key = certificate->publicKey())
        (void)key->blockSize();

    auto again = Certificate::fromDER(certificate->der());
    auto fromPEM = Certificate::fromPEM(certificate->pem());
    if (!again || !(*again == *certificate) || fromPEM.size() != 1 || !(*fromPEM[0] == *certificate))
        std::abort();

    auto trust = Trust::create({certificate}, TrustPolicy::ssl("fuzz.test"));
    if (trust.ok()) {
        (*trust)->setAnchorCertificates({certificate});
        TrustResult result;
        (void)(*trust)->evaluate(&result);
        (void)(*trust)->copyResult();
    }
    return 0;
}
