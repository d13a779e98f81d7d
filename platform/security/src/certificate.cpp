// Certificates parsed with OpenSSL in the layer's context. A DER input must be exactly one certificate
// (trailing bytes make it not a certificate), so the DER bytes kept are the bytes given.
#include <security/certificate.h>

#include "certificate_impl.h"
#include "key_impl.h"

#include <foundation/base64.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace platform::security {

namespace {

// Turns DER or PEM input into immutable Certificate objects and reads their fields back through
// OpenSSL. PEM text is cut into blocks, each decoded from base64 and handed to fromDER, which
// builds the shared Impl holding both the parsed X509 and the input bytes. The accessors then read
// from that Impl: der and pem use the kept bytes, while names, dates, serial and key come from the
// parsed object. The helpers here copy what OpenSSL returns into the layer's own types, so callers
// hold no OpenSSL memory.
std::string nameText(const X509_NAME *name) {
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length > 0 ? length : 0));
    BIO_free(bio);
    return text;
}

Data nameDER(const X509_NAME *name) {
    unsigned char *der = nullptr;
    // With a null output pointer i2d_X509_NAME allocates the buffer itself, so it is copied and
    // then released with OPENSSL_free.
    int length = i2d_X509_NAME(name, &der);
    if (length <= 0)
        return {};
    Data out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// The last entry of `nid` in the name, as UTF-8, or empty.
std::string nameEntry(const X509_NAME *name, int nid) {
    int index = -1;
    // Each search resumes after the index found before, so for a name with CN=a followed by CN=b
    // the loop ends holding the index of b.
    for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(name, nid, i))
        index = i;
    if (index < 0)
        return {};
    ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char *utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<char *>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

Date asDate(const ASN1_TIME *time) {
    struct tm parts {};
    // The null check must come first, because ASN1_TIME_to_tm fills in the current time when given
    // a null pointer.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return Date{0};
    // The parts are in UTC, so timegm is needed; mktime would shift the result by the local time
    // zone.
    return Date::fromUnixSeconds(static_cast<double>(timegm(&parts)));
}

} // namespace

CertificateRef Certificate::fromDER(Bytes der) {
    if (der.empty())
        return nullptr;
    // d2i_X509 fills this object rather than making its own, which ties the certificate to the
    // layer's library context instead of the default one.
    detail::X509Ptr x509(X509_new_ex(detail::libraryContext(), nullptr));
    if (!x509)
        return nullptr;
    const unsigned char *cursor = der.data();
    X509 *into = x509.get();
    if (!d2i_X509(&into, &cursor, static_cast<long>(der.size()))) {
        x509.release(); // d2i_X509 frees the object it was given on failure
        return nullptr;
    }
    // d2i_X509 moves the cursor just past what it parsed: 900 bytes given with a certificate of
    // 898 leaves it two short of the end, and the input is refused.
    if (cursor != der.data() + der.size())
        return nullptr;
    auto impl = std::make_shared<Impl>();
    impl->x509 = std::move(x509);
    impl->der.assign(der.begin(), der.end());
    return std::make_shared<const Certificate>(std::move(impl));
}

// Collects the certificates in text order. A block that fails base64 decoding or parsing is
// skipped without stopping the scan, so an empty result can mean either no blocks or no usable
// ones.
std::vector<CertificateRef> Certificate::fromPEM(std::string_view pem) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::vector<CertificateRef> out;
    size_t from = 0;
    while ((from = pem.find(kBegin, from)) != std::string_view::npos) {
        size_t bodyStart = from + kBegin.size();
        size_t end = pem.find(kEnd, bodyStart);
        if (end == std::string_view::npos)
            break;
        // A second begin marker before this end means the first block was cut short.
        size_t nextBegin = pem.find(kBegin, bodyStart);
        if (nextBegin != std::string_view::npos && nextBegin < end) {
            from = nextBegin;
            continue;
        }
        auto der =
            base64Decode(pem.substr(bodyStart, end - bodyStart), Base64Decoding::IgnoreUnknownCharacters);
        if (der) {
            if (auto certificate = fromDER(*der))
                out.push_back(std::move(certificate));
        }
        // Moving past the end marker is what lets the loop advance after a bad block too.
        from = end + kEnd.size();
    }
    return out;
}

const Data &Certificate::der() const { return impl_->der; }

std::string Certificate::pem() const {
    std::string body = base64Encode(impl_->der);
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    // Lines hold 64 characters, and append clamps the last one: a body of 100 characters gives
    // lines of 64 and 36.
    for (size_t i = 0; i < body.size(); i += 64)
        out.append(body, i, 64).push_back('\n');
    out += "-----END CERTIFICATE-----\n";
    return out;
}

// Takes the first non-empty entry in the order common name, organizational unit, organization, and
// falls back to the whole subject text when none is present.
std::string Certificate::subjectSummary() const {
    const X509_NAME *subject = X509_get_subject_name(impl_->x509.get());
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        std::string text = nameEntry(subject, nid);
        if (!text.empty())
            return text;
    }
    return subjectText();
}

std::string Certificate::subjectText() const { return nameText(X509_get_subject_name(impl_->x509.get())); }
std::string Certificate::issuerText() const { return nameText(X509_get_issuer_name(impl_->x509.get())); }
Data Certificate::subjectDER() const { return nameDER(X509_get_subject_name(impl_->x509.get())); }
Data Certificate::issuerDER() const { return nameDER(X509_get_issuer_name(impl_->x509.get())); }

Data Certificate::serialNumber() const {
    const ASN1_INTEGER *serial = X509_get0_serialNumber(impl_->x509.get());
    // OpenSSL keeps the magnitude without the zero byte DER puts before a high bit, so an encoded
    // serial of 00 80 is returned as 80.
    return Data(serial->data, serial->data + serial->length);
}

std::string Certificate::subjectOrganization() const {
    return nameEntry(X509_get_subject_name(impl_->x509.get()), NID_organizationName);
}

Date Certificate::notBefore() const { return asDate(X509_get0_notBefore(impl_->x509.get())); }
Date Certificate::notAfter() const { return asDate(X509_get0_notAfter(impl_->x509.get())); }

KeyRef Certificate::publicKey() const {
    EVP_PKEY *pkey = X509_get_pubkey(impl_->x509.get());
    // X509_get_pubkey hands out a counted reference that makeRSAKey takes over, freeing it even
    // when the key is not RSA and the result is null.
    return pkey ? makeRSAKey(pkey, false) : nullptr;
}

} // namespace platform::security
