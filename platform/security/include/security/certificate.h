// X.509 certificates from DER or PEM: their DER bytes, names, serial, validity and public key.
//
// Invariants: a Certificate is immutable and shared; it always holds a parsed certificate (a factory
// answers none rather than a half-made one). PEM reading takes every "CERTIFICATE" block in order and
// ignores anything between or around blocks; a block that does not decode is skipped.
#pragma once

#include <security/digest.h>
#include <security/key.h>

#include <foundation/value.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::security {

class Certificate {
public:
    struct Impl;
    explicit Certificate(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

    static std::shared_ptr<const Certificate> fromDER(Bytes der);
    static std::vector<std::shared_ptr<const Certificate>> fromPEM(std::string_view pem);

    const Data &der() const;
    std::string pem() const;
    // Common name, else organisational unit, else organisation, else the subject as RFC 2253 text.
    std::string subjectSummary() const;
    std::string subjectText() const; // RFC 2253
    std::string issuerText() const;  // RFC 2253
    Data subjectDER() const;         // the encoded Name
    Data issuerDER() const;
    Data serialNumber() const; // big-endian magnitude, as encoded
    std::string subjectOrganization() const;
    Date notBefore() const;
    Date notAfter() const;
    // None when the key is of a kind this layer does not support.
    KeyRef publicKey() const;

    bool operator==(const Certificate &other) const { return der() == other.der(); }

    const Impl &impl() const { return *impl_; }

private:
    std::shared_ptr<const Impl> impl_;
};

using CertificateRef = std::shared_ptr<const Certificate>;

} // namespace platform::security
