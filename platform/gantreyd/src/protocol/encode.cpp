// Requests as clients send them, their names and which need the control entitlement.
#include <gantreyd/protocol.h>
#include <gantreyd/requests.h>

using platform::Value;

namespace gantreyd {

namespace {

// Builds the dictionaries that clients send, and gives the name and the control mark of each
// request type. encode() takes the name from requestName(), visits the variant and passes the
// fields of that type to named(), which adds the name. decodeRequest() reads the result back, so
// keys and signedness must match on both sides. Nothing is validated here: an empty identifier is
// encoded, and the decoder refuses it. The visitors merge one lambda per type with no catch-all,
// so a new request type does not compile until both have a lambda for it.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
// Lets Overloaded{...} be written straight from lambdas, whose types cannot be spelled out; C++17
// does not deduce them for an aggregate without this guide.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

Value named(const char *name, std::initializer_list<std::pair<const std::string, Value>> fields = {}) {
    Value out = Value::dictionary(fields);
    // Set apart from the fields, so a request without fields still comes out with this one entry.
    out.set(key::kRequest, Value(name));
    return out;
}

} // namespace

// std::visit wants the same return type from every lambda, so the name constants must share one
// type.
const char *requestName(const Request &request) {
    return std::visit(Overloaded{
                          [](const SubscribeRequest &) { return request::kSubscribe; },
                          [](const LaunchRequest &) { return request::kLaunch; },
                          [](const OpenURLRequest &) { return request::kOpenURL; },
                          [](const ProcessIdentifierRequest &) { return request::kProcessIdentifier; },
                          [](const CheckInRequest &) { return request::kCheckIn; },
                          [](const AcquireAssertionRequest &) { return request::kAcquireAssertion; },
                          [](const InvalidateAssertionRequest &) { return request::kInvalidateAssertion; },
                          [](const CreateAlertRequest &) { return request::kCreateAlert; },
                          [](const WaitForAlertRequest &) { return request::kWaitForAlert; },
                          [](const CancelAlertRequest &) { return request::kCancelAlert; },
                          [](const AnnounceRequest &) { return request::kAnnounce; },
                          [](const ListAlertsRequest &) { return request::kListAlerts; },
                          [](const AnswerAlertRequest &) { return request::kAnswerAlert; },
                          [](const DenyRequest &) { return request::kDeny; },
                          [](const StatusRequest &) { return request::kStatus; },
                      },
                      request);
}

// A list kept by hand that the compiler does not check: a new request type counts as needing no
// control until it is added here.
bool isControlRequest(const Request &request) {
    return std::holds_alternative<AnnounceRequest>(request) ||
           std::holds_alternative<ListAlertsRequest>(request) ||
           std::holds_alternative<AnswerAlertRequest>(request) ||
           std::holds_alternative<DenyRequest>(request) || std::holds_alternative<StatusRequest>(request);
}

Value encode(const Request &request) {
    const char *name = requestName(request);
    return std::visit(
        Overloaded{
            [&](const SubscribeRequest &) { return named(name); },
            [&](const LaunchRequest &r) {
                return named(name, {{key::kIdentifier, r.identifier}, {key::kOptions, r.options}});
            },
            [&](const OpenURLRequest &r) {
                // Sent even when false, although the decoder would read a missing entry as false.
                return named(name, {{key::kURL, r.url}, {key::kSensitive, r.sensitive}});
            },
            [&](const ProcessIdentifierRequest &r) {
                return named(name, {{key::kIdentifier, r.identifier}});
            },
            [&](const CheckInRequest &r) {
                return named(name, {{key::kIdentifier, r.identifier}});
            },
            [&](const AcquireAssertionRequest &r) {
                // Flags and reason go out signed because decodeAcquireAssertion() reads them with
                // integer(), so negative values can be carried.
                return named(name, {{key::kIdentifier, r.identifier},
                                    {key::kFlags, Value(static_cast<long long>(r.flags))},
                                    {key::kReason, Value(static_cast<long long>(r.reason))},
                                    {key::kName, r.name}});
            },
            [&](const InvalidateAssertionRequest &r) {
                // Goes out unsigned to match count() in the decoder. Through long long, an id
                // above 9223372036854775807 would turn negative.
                return named(name, {{key::kAssertion, Value::unsignedInteger(r.assertion)}});
            },
            [&](const CreateAlertRequest &r) {
                return named(name, {{key::kDictionary, r.dictionary},
                                    {key::kFlags, Value::unsignedInteger(r.flags)},
                                    {key::kTimeout, r.timeout}});
            },
            [&](const WaitForAlertRequest &r) {
                return named(name, {{key::kAlert, Value::unsignedInteger(r.alert)}});
            },
            [&](const CancelAlertRequest &r) {
                return named(name, {{key::kAlert, Value::unsignedInteger(r.alert)}});
            },
            [&](const AnnounceRequest &r) {
                // The display identifier may be empty: the decoder reads it with text() and not
                // with name(), so it still passes.
                return named(name, {{key::kProcessIdentifier, Value(static_cast<long long>(r.pid))},
                                    {key::kState, Value(static_cast<long long>(r.state))},
                                    {key::kDisplayIdentifier, r.displayIdentifier},
                                    {key::kExtension, Value(static_cast<long long>(r.extension))}});
            },
            [&](const ListAlertsRequest &) { return named(name); },
            [&](const AnswerAlertRequest &r) {
                // An answer without texts sends an empty array. Alert 7 with response 1 and the
                // text "abc" goes out as alert 7, response 1 and fields ["abc"].
                Value fields = Value::array();
                for (const auto &text : r.fields)
                    fields.append(Value(text));
                return named(name, {{key::kAlert, Value::unsignedInteger(r.alert)},
                                    {key::kResponse, Value::unsignedInteger(r.response)},
                                    {key::kFields, fields}});
            },
            [&](const DenyRequest &r) {
                // A kind other than Launch is written as "assertion", so a third kind would need
                // its own word both here and in decodeDeny().
                return named(name,
                             {{key::kKind, r.kind == DenyRequest::Kind::Launch ? "launch" : "assertion"},
                              {key::kIdentifier, r.identifier},
                              {key::kDenied, r.denied}});
            },
            [&](const StatusRequest &) { return named(name); },
        },
        request);
}

} // namespace gantreyd
