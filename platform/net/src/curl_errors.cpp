// The one table from libcurl codes (and the socket errno behind a failed connect) to URL codes.
#include "curl_errors.h"

#include <net/url_error.h>

#include <cerrno>

namespace platform::net::detail {
namespace {

// Turns a libcurl failure into the platform's URL error. urlErrorForCurl gets its code from the
// codeFor switch, which also weighs the socket errno for failed connects and the trust verdict for
// TLS failures, then attaches the raw libcurl number and its text. Nothing is stored between
// calls.
int64_t codeFor(CURLcode code, long osErrno, bool trustRefused) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        // One libcurl code covers many failed connects, so errno tells a missing network from a
        // time-out; ECONNREFUSED, say, matches neither test and gives URLErrorCannotConnectToHost.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
            return URLErrorNotConnectedToInternet;
        if (osErrno == ETIMEDOUT)
            return URLErrorTimedOut;
        return URLErrorCannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
        return URLErrorCannotFindHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return URLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLErrorBadServerResponse;
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorTimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return URLErrorBadURL;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLErrorHTTPTooManyRedirects;
    case CURLE_READ_ERROR:
        return URLErrorFileDoesNotExist;
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        // A chain refused in verifyChain ends the handshake as a general TLS failure; the flag set
        // there is what tells an untrusted certificate from, say, a cipher mismatch.
        return trustRefused ? URLErrorServerCertificateUntrusted : URLErrorSecureConnectionFailed;
    default:
        return URLErrorUnknown;
    }
}

} // namespace

Error urlErrorForCurl(CURLcode code, long osErrno, bool trustRefused, const std::string &url) {
    Error e = urlError(codeFor(code, osErrno, trustRefused), url);
    // Codes that fall to URLErrorUnknown can still be told apart by this number.
    e.setInfo(kURLErrorCurlCodeKey, Value(static_cast<int64_t>(code)));
    e.setInfo(kURLErrorCurlTextKey, Value(std::string(curl_easy_strerror(code))));
    return e;
}

} // namespace platform::net::detail
