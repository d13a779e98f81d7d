// The platform's URL error codes (domain "QOBURLErrorDomain") and how the layer builds them.
//
// Invariant: every failure a task or connection reports is one of these codes, with the failing URL
// under kURLErrorFailingURLStringKey; failures that come from libcurl also carry its code and text.
#pragma once

#include <foundation/error.h>

#include <cstdint>
#include <string>

namespace platform::net {

enum URLErrorCode : int64_t {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorDNSLookupFailed = -1006,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorResourceUnavailable = -1008,
    URLErrorNotConnectedToInternet = -1009,
    URLErrorRedirectToNonExistentLocation = -1010,
    URLErrorBadServerResponse = -1011,
    URLErrorUserCancelledAuthentication = -1012,
    URLErrorUserAuthenticationRequired = -1013,
    URLErrorZeroByteResource = -1014,
    URLErrorInternationalRoamingOff = -1018,
    URLErrorCallIsActive = -1019,
    URLErrorDataNotAllowed = -1020,
    URLErrorRequestBodyStreamExhausted = -1021,
    URLErrorAppTransportSecurityRequiresSecureConnection = -1022,
    URLErrorFileDoesNotExist = -1100,
    URLErrorDataLengthExceedsMaximum = -1103,
    // A reply body (declared or received) larger than the task's or connection's cap.
    URLErrorReplyLengthExceedsMaximum = -1130,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
    URLErrorCannotLoadFromNetwork = -2000,
};

// Information keys with libcurl's own view of a failure.
inline constexpr const char *kURLErrorCurlCodeKey = "QOBURLErrorCurlCode";
inline constexpr const char *kURLErrorCurlTextKey = "QOBURLErrorCurlText";

// The error of `code` for `url`, its description the platform's text for the code.
Error urlError(int64_t code, const std::string &url, std::string detail = {});

} // namespace platform::net
