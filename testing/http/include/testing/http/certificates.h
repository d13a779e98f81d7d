// Per-run TLS material for the loopback kit: a self-signed CA and a leaf it signs, made fresh each
// run with OpenSSL, so no key or certificate is ever checked in.
//
// Invariants: the leaf's SANs hold "localhost", IP 127.0.0.1 and the extra names; its validity is
// set around the platform clock's now, so a virtual-clock advance can expire it.
#pragma once

#include <foundation/clock.h>

#include <string>
#include <vector>

namespace testing_http {

struct TestCertificates {
    std::string caPEM;
    std::string leafPEM;
    std::string leafKeyPEM;

    static TestCertificates make(const std::vector<std::string> &extraNames, platform::Duration validBefore,
                                 platform::Duration validAfter);

    // A leaf the caller describes, for "localhost" and 127.0.0.1, valid a day around the platform
    // clock's now; `untrusted`: signed by another CA than `caPEM`, so the installed anchor fails it.
    struct LeafDescription {
        std::string organization = "testing-http";
        std::vector<std::string> policyOIDs; // certificate policies
        bool untrusted = false;
    };
    static TestCertificates makeDescribed(const LeafDescription &leaf);
};

} // namespace testing_http
