// One decoder per request (see gantreyd/requests.h).
#include <gantreyd/protocol.h>
#include <gantreyd/requests.h>

#include "fields.h"

#include <cmath>

using platform::Result;
using platform::Value;

namespace gantreyd {

using detail::Fields;
using detail::invalid;

namespace {

// A timeout longer than this is taken as a mistake rather than as "for ever" (0 says that).
constexpr double kMaximumTimeoutSeconds = 365.0 * 24 * 3600;

// Turns a received dictionary into a typed request, or into an EINVAL error that says what is
// wrong with it. decodeRequest() reads the request name and hands the same message to the matching
// decoder. Each decoder goes through open(), which checks the kind and the bounds before a field
// is read, then reads its fields through Fields and stops at the first bad one. Fields that a
// decoder does not ask for are ignored. Fields refers to the message without owning it, so the
// message must outlive it.
Result<Fields> open(const Value &message) {
    if (!message.isDictionary())
        return invalid("a request is a dictionary");
    PLATFORM_TRY(checkBounds(message));
    return Fields(message);
}

// Requests that name only an application, or only an alert.
template <class R> Result<R> byIdentifier(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    R out;
    // An empty identifier is refused like a missing one.
    PLATFORM_TRY_ASSIGN(out.identifier, f.name(key::kIdentifier));
    return out;
}

template <class R> Result<R> byAlert(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    R out;
    // An unsigned number is enough here, 0 included; whether such an alert exists is found out
    // when the request is carried out.
    PLATFORM_TRY_ASSIGN(out.alert, f.count(key::kAlert));
    return out;
}

} // namespace

Result<LaunchRequest> decodeLaunch(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    LaunchRequest out;
    PLATFORM_TRY_ASSIGN(out.identifier, f.name(key::kIdentifier));
    // Missing options become an empty dictionary, so the two cases look the same afterwards.
    PLATFORM_TRY_ASSIGN(out.options, f.dictionary(key::kOptions));
    return out;
}

Result<OpenURLRequest> decodeOpenURL(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    OpenURLRequest out;
    PLATFORM_TRY_ASSIGN(out.url, f.name(key::kURL));
    PLATFORM_TRY_ASSIGN(out.sensitive, f.boolean(key::kSensitive, false));
    return out;
}

Result<ProcessIdentifierRequest> decodeProcessIdentifier(const Value &message) {
    return byIdentifier<ProcessIdentifierRequest>(message);
}

Result<CheckInRequest> decodeCheckIn(const Value &message) { return byIdentifier<CheckInRequest>(message); }

Result<AcquireAssertionRequest> decodeAcquireAssertion(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    AcquireAssertionRequest out;
    PLATFORM_TRY_ASSIGN(out.identifier, f.name(key::kIdentifier));
    // Signed here, while the flags of an alert are unsigned. encode() makes the same distinction,
    // and both sides must change together.
    PLATFORM_TRY_ASSIGN(out.flags, f.integer(key::kFlags, 0));
    PLATFORM_TRY_ASSIGN(out.reason, f.integer(key::kReason, 0));
    // Optional: a missing name decodes as an empty text instead of an error.
    PLATFORM_TRY_ASSIGN(out.name, f.text(key::kName, false));
    return out;
}

Result<InvalidateAssertionRequest> decodeInvalidateAssertion(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    InvalidateAssertionRequest out;
    PLATFORM_TRY_ASSIGN(out.assertion, f.count(key::kAssertion));
    return out;
}

Result<CreateAlertRequest> decodeCreateAlert(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    CreateAlertRequest out;
    PLATFORM_TRY_ASSIGN(out.dictionary, f.dictionary(key::kDictionary));
    PLATFORM_TRY_ASSIGN(out.flags, f.count(key::kFlags, 0));
    if (const Value *timeout = f.find(key::kTimeout)) {
        auto seconds = timeout->isNumber() ? timeout->asDouble() : std::nullopt;
        // 0 passes, and 31536000 (365 days) is the longest accepted, so 31536001 is refused. The
        // finite test is needed because NaN compares false with both limits and would otherwise
        // slip through.
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > kMaximumTimeoutSeconds)
            return invalid("timeout is not a number of seconds from 0 to a year");
        out.timeout = *seconds;
    }
    return out;
}

Result<WaitForAlertRequest> decodeWaitForAlert(const Value &message) {
    return byAlert<WaitForAlertRequest>(message);
}

Result<CancelAlertRequest> decodeCancelAlert(const Value &message) {
    return byAlert<CancelAlertRequest>(message);
}

Result<AnnounceRequest> decodeAnnounce(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    AnnounceRequest out;
    PLATFORM_TRY_ASSIGN(out.pid, f.integer(key::kProcessIdentifier));
    // Accepts 1 to 2147483647, the positive range of a signed 32-bit number.
    if (out.pid <= 0 || out.pid > INT32_MAX)
        return invalid("pid is not a process identifier");
    PLATFORM_TRY_ASSIGN(out.state, f.integer(key::kState));
    PLATFORM_TRY_ASSIGN(out.displayIdentifier, f.text(key::kDisplayIdentifier, false));
    PLATFORM_TRY_ASSIGN(out.extension, f.integer(key::kExtension, 0));
    return out;
}

Result<AnswerAlertRequest> decodeAnswerAlert(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    AnswerAlertRequest out;
    PLATFORM_TRY_ASSIGN(out.alert, f.count(key::kAlert));
    PLATFORM_TRY_ASSIGN(out.response, f.count(key::kResponse));
    if (const Value *fields = f.find(key::kFields)) {
        if (!fields->isArray())
            return invalid("fields is not an array");
        // The array check above makes this dereference valid. An empty array and empty texts are
        // accepted, but one entry of another kind refuses the whole request.
        for (const Value &text : *fields->asArray()) {
            if (!text.isText())
                return invalid("a field is not a text");
            out.fields.push_back(*text.asText());
        }
    }
    return out;
}

Result<DenyRequest> decodeDeny(const Value &message) {
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    DenyRequest out;
    PLATFORM_TRY_ASSIGN(std::string kind, f.name(key::kKind));
    // The comparison is exact, so "Launch" is refused. encode() writes these same two words.
    if (kind == "launch")
        out.kind = DenyRequest::Kind::Launch;
    else if (kind == "assertion")
        out.kind = DenyRequest::Kind::Assertion;
    else
        return invalid("kind is neither \"launch\" nor \"assertion\"");
    PLATFORM_TRY_ASSIGN(out.identifier, f.name(key::kIdentifier));
    // Left out means true, so a sender who means false must say so.
    PLATFORM_TRY_ASSIGN(out.denied, f.boolean(key::kDenied, true));
    return out;
}

Result<Request> decodeRequest(const Value &message) {
    // The bounds are checked here and again inside the decoder chosen below, which lets each
    // decoder be called by itself too.
    PLATFORM_TRY_ASSIGN(Fields f, open(message));
    PLATFORM_TRY_ASSIGN(std::string name, f.name(key::kRequest));
    // Carries the result for one request type over to the variant: an error passes through as it
    // is, a value is moved in.
    auto as = [](auto decoded) -> Result<Request> {
        if (!decoded.ok())
            return decoded.error();
        return Request(std::move(decoded).value());
    };
    // This request has no fields, so its name is enough, as with the listing of alerts and the
    // status below.
    if (name == request::kSubscribe)
        return Request(SubscribeRequest{});
    if (name == request::kLaunch)
        return as(decodeLaunch(message));
    if (name == request::kOpenURL)
        return as(decodeOpenURL(message));
    if (name == request::kProcessIdentifier)
        return as(decodeProcessIdentifier(message));
    if (name == request::kCheckIn)
        return as(decodeCheckIn(message));
    if (name == request::kAcquireAssertion)
        return as(decodeAcquireAssertion(message));
    if (name == request::kInvalidateAssertion)
        return as(decodeInvalidateAssertion(message));
    if (name == request::kCreateAlert)
        return as(decodeCreateAlert(message));
    if (name == request::kWaitForAlert)
        return as(decodeWaitForAlert(message));
    if (name == request::kCancelAlert)
        return as(decodeCancelAlert(message));
    if (name == request::kAnnounce)
        return as(decodeAnnounce(message));
    if (name == request::kListAlerts)
        return Request(ListAlertsRequest{});
    if (name == request::kAnswerAlert)
        return as(decodeAnswerAlert(message));
    if (name == request::kDeny)
        return as(decodeDeny(message));
    if (name == request::kStatus)
        return Request(StatusRequest{});
    // A request type that is added to the variant but not to this chain ends up here at run time;
    // the compiler does not notice the gap.
    return invalid("unknown request \"" + name + "\"");
}

} // namespace gantreyd
