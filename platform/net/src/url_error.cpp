// The URL error domain's texts and the layer's one way of building its errors.
#include <net/url_error.h>

namespace platform::net {
namespace {

// Gives a static literal, or nullptr for a code outside the table, which urlError takes to mean
// that no description is added. The texts are not unique: BadURL and UnsupportedURL read the same,
// as do CannotFindHost and DNSLookupFailed, so code that must tell them apart has to compare the
// error's code.
const char *describe(int64_t code) {
    switch (code) {
    case URLErrorCancelled:
        return "cancelled";
    case URLErrorBadURL:
        return "unsupported URL";
    case URLErrorTimedOut:
        return "The request timed out.";
    case URLErrorUnsupportedURL:
        return "unsupported URL";
    case URLErrorCannotFindHost:
        return "A server with the specified hostname could not be found.";
    case URLErrorCannotConnectToHost:
        return "Could not connect to the server.";
    case URLErrorNetworkConnectionLost:
        return "The network connection was lost.";
    case URLErrorDNSLookupFailed:
        return "A server with the specified hostname could not be found.";
    case URLErrorHTTPTooManyRedirects:
        return "too many HTTP redirects";
    case URLErrorNotConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case URLErrorBadServerResponse:
        return "The operation couldn't be completed. (QOBURLErrorDomain error -1011.)";
    case URLErrorAppTransportSecurityRequiresSecureConnection:
        return "The resource could not be loaded because the App Transport Security policy requires the use "
               "of a "
               "secure connection.";
    case URLErrorFileDoesNotExist:
        return "The requested URL was not found on this server.";
    case URLErrorDataLengthExceedsMaximum:
        return "resource exceeds maximum size";
    case URLErrorReplyLengthExceedsMaximum:
        return "The server's reply is larger than the maximum this client accepts.";
    case URLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server "
               "cannot be made.";
    case URLErrorServerCertificateUntrusted:
        return "The certificate for this server is invalid.";
    default:
        return nullptr;
    }
}

} // namespace

// Domain and code are always set, while each info entry is added only when it has content. For
// example, a timeout with an empty url and detail carries just "The request timed out.", so
// readers must expect the URL and reason keys to be absent.
Error urlError(int64_t code, const std::string &url, std::string detail) {
    Error e(kURLErrorDomain, code);
    // The null test has to come before the std::string is built, because constructing one from a
    // null pointer is undefined.
    if (const char *text = describe(code))
        e.setInfo(kLocalizedDescriptionKey, Value(std::string(text)));
    if (!url.empty())
        e.setInfo(kURLErrorFailingURLStringKey, Value(url));
    if (!detail.empty())
        e.setInfo(kLocalizedFailureReasonKey, Value(std::move(detail)));
    return e;
}

} // namespace platform::net
