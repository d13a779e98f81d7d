// Makes the kit's CA and leaf with OpenSSL: RSA 2048 keys (what the platform's trust reads),
// SHA-256 signatures.
#include <testing/http/certificates.h>
#include <testing/http/x509.h>

#include <openssl/x509v3.h>

#include <ctime>

namespace testing_http {
namespace {

// Wall time of the platform clock as Unix time (Date counts from 2001).
time_t unixNow() { return static_cast<time_t>(platform::Clock::now().unixSeconds()); }

} // namespace

TestCertificates TestCertificates::make(const std::vector<std::string> &extraNames,
                                        platform::Duration validBefore, platform::Duration validAfter) {
    // The time is read once, so both validity periods are measured from the same instant even if
    // the clock moves while keys are made.
    const time_t now = unixNow();
    // duration_cast drops the fraction, so 1500 ms counts as 1 second.
    const auto secs = [](platform::Duration d) {
        return static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    };
    // The CA is its own issuer: a null issuer together with its own key makes it self-signed. It
    // starts two days back and lasts 3650 days.
    x509::KeyPtr caKey = x509::makeRSAKey();
    x509::CertPtr ca = x509::makeCertificate(
        caKey.get(),
        {"testing-http",
         "testing-http CA",
         1,
         now - 86400 * 2,
         now + 86400 * 3650,
         {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"}}},
        nullptr, caKey.get());

    std::string sans = "DNS:localhost,IP:127.0.0.1";
    for (const auto &n : extraNames)
        sans += ",DNS:" + n;
    x509::KeyPtr leafKey = x509::makeRSAKey();
    x509::CertPtr leaf = x509::makeCertificate(leafKey.get(),
                                               {"testing-http",
                                                "localhost",
                                                2,
                                                now - secs(validBefore),
                                                now + secs(validAfter),
                                                {{NID_subject_alt_name, sans},
                                                 {NID_basic_constraints, "critical,CA:FALSE"},
                                                 {NID_ext_key_usage, "serverAuth"}}},
                                               ca.get(), caKey.get());

    // The CA's private key is not returned and is freed here, so no further leaf can be signed
    // under this CA.
    return {x509::pem(ca.get()), x509::pem(leaf.get()), x509::pem(leafKey.get())};
}

} // namespace testing_http
