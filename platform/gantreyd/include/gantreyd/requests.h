// Requests as values: one decoder per request, each checking the bounds of protocol.h first and
// then every field it reads; an encoder per request for the clients. A decoder never trusts the
// sender: any kind, size or nesting it does not expect is an error (POSIX domain, EINVAL).
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace gantreyd {

struct SubscribeRequest {};
struct LaunchRequest {
    std::string identifier;
    platform::Value options = platform::Value::dictionary();
};
struct OpenURLRequest {
    std::string url;
    bool sensitive = false;
};
struct ProcessIdentifierRequest {
    std::string identifier;
};
struct CheckInRequest {
    std::string identifier;
};
struct AcquireAssertionRequest {
    std::string identifier;
    int64_t flags = 0;
    int64_t reason = 0;
    std::string name;
};
struct InvalidateAssertionRequest {
    uint64_t assertion = 0;
};
struct CreateAlertRequest {
    platform::Value dictionary = platform::Value::dictionary();
    uint64_t flags = 0;
    double timeout = 0; // seconds; 0 none
};
struct WaitForAlertRequest {
    uint64_t alert = 0;
};
struct CancelAlertRequest {
    uint64_t alert = 0;
};
struct AnnounceRequest {
    int64_t pid = 0;
    int64_t state = 0;
    std::string displayIdentifier;
    int64_t extension = 0;
};
struct ListAlertsRequest {};
struct AnswerAlertRequest {
    uint64_t alert = 0;
    uint64_t response = 0;
    std::vector<std::string> fields;
};
struct DenyRequest {
    enum class Kind { Launch, Assertion };
    Kind kind = Kind::Launch;
    std::string identifier;
    bool denied = true;
};
struct StatusRequest {};

using Request = std::variant<SubscribeRequest, LaunchRequest, OpenURLRequest, ProcessIdentifierRequest,
                             CheckInRequest, AcquireAssertionRequest, InvalidateAssertionRequest,
                             CreateAlertRequest, WaitForAlertRequest, CancelAlertRequest, AnnounceRequest,
                             ListAlertsRequest, AnswerAlertRequest, DenyRequest, StatusRequest>;

// The bounds alone: depth, text and key sizes.
platform::Status checkBounds(const platform::Value &message);

// One decoder per request (bounds included); decodeRequest picks by the "request" name.
platform::Result<Request> decodeRequest(const platform::Value &message);
platform::Result<LaunchRequest> decodeLaunch(const platform::Value &message);
platform::Result<OpenURLRequest> decodeOpenURL(const platform::Value &message);
platform::Result<ProcessIdentifierRequest> decodeProcessIdentifier(const platform::Value &message);
platform::Result<CheckInRequest> decodeCheckIn(const platform::Value &message);
platform::Result<AcquireAssertionRequest> decodeAcquireAssertion(const platform::Value &message);
platform::Result<InvalidateAssertionRequest> decodeInvalidateAssertion(const platform::Value &message);
platform::Result<CreateAlertRequest> decodeCreateAlert(const platform::Value &message);
platform::Result<WaitForAlertRequest> decodeWaitForAlert(const platform::Value &message);
platform::Result<CancelAlertRequest> decodeCancelAlert(const platform::Value &message);
platform::Result<AnnounceRequest> decodeAnnounce(const platform::Value &message);
platform::Result<AnswerAlertRequest> decodeAnswerAlert(const platform::Value &message);
platform::Result<DenyRequest> decodeDeny(const platform::Value &message);

// Whether the request needs the control entitlement.
bool isControlRequest(const Request &request);
// The request's name ("launch", ...).
const char *requestName(const Request &request);

// The message a client sends for a request.
platform::Value encode(const Request &request);

} // namespace gantreyd
