// What the client must send, checked on every request: the fixed fields of a JSON request in their
// order, the fields of a result file, and no cookie anywhere.
#include "state.h"

#include <foundation/text.h>

#include <algorithm>

namespace testing_diagserver {
namespace {

// The fixed fields of a JSON request, in the order the client sets them. "Host" is left out of the
// order: HTTP clients put it first on the wire, wherever the request set it.
constexpr const char *kJSONFields[] = {"Accept", "X-VKR-LOG-LEVEL", "Accept-Language", "Content-Type"};
// Fields a JSON request has and a result file or a plain GET must not.
constexpr const char *kJSONOnlyFields[] = {"Accept", "X-VKR-LOG-LEVEL", "Accept-Language"};

// Names compare without regard to case, and the first match wins when a field is repeated. The
// index reflects the order of sending only when the request's headersInWireOrder is set, so
// callers test that before comparing positions.
std::optional<size_t> positionOf(const RecordedRequest &request, std::string_view name) {
    for (size_t i = 0; i < request.headers.size(); ++i)
        if (platform::equalsIgnoringCase(request.headers[i].first, name))
            return i;
    return std::nullopt;
}

// The length must match exactly and upper-case digits fail, so "AB" is rejected where "ab" passes
// for length 2.
bool isLowerHex(const std::string &text, size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Empty text, signs and spaces all fail. The size of the number is not limited, since nothing is
// converted.
bool isDecimal(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Checks do not stop at the first problem, so one request can add several violations.
void DiagserverStandin::State::checkJSONRequest(const RecordedRequest &request) {
    if (request.method != "POST")
        violation(request, "a JSON request is a POST");
    if (request.header("Cookie"))
        violation(request, "a cookie was sent");
    // Position of the last fixed field that was found, whatever its place in the expected order.
    std::optional<size_t> previous;
    for (const char *field : kJSONFields) {
        auto at = positionOf(request, field);
        if (!at) {
            violation(request, std::string("the field ") + field + " is missing");
            // Skipping the update keeps the last found position, so the next field is still
            // compared with a real one.
            continue;
        }
        // With Accept at 0, X-VKR-LOG-LEVEL at 3, Accept-Language at 2 and Content-Type at 4, only
        // Accept-Language is reported: 2 is below 3, then 4 is compared with 2.
        if (request.headersInWireOrder && previous && *at < *previous)
            violation(request, std::string("the field ") + field + " is out of order");
        previous = at;
    }
    // The session field is optional here, but when present it must follow the last fixed field
    // found.
    if (auto session = positionOf(request, "Diagnostic-Session-ID");
        session && request.headersInWireOrder && previous && *session < *previous)
        violation(request, "the field Diagnostic-Session-ID is out of order");
    // An absent field compares unequal to the expected text, so a missing Accept is reported here
    // as well as in the loop above.
    if (request.header("Accept") != std::optional<std::string>("application/json"))
        violation(request, "Accept is not application/json");
    if (request.header("Content-Type") != std::optional<std::string>("application/json; charset=utf-8"))
        violation(request, "Content-Type is not application/json; charset=utf-8");
    // A leading bracket marks an IPv6 literal, whose own colons do not count as a port separator.
    if (auto host = request.header("Host"); !host)
        violation(request, "the field Host is missing");
    else if (host->find(':') != std::string::npos && host->front() != '[')
        violation(request, "Host carries a port");
    // One leading minus is allowed: "-1" passes, "-" and "+1" do not. Absence was already reported
    // by the loop.
    if (auto level = request.header("X-VKR-LOG-LEVEL");
        level && !isDecimal(*level) &&
        !(level->size() > 1 && level->front() == '-' && isDecimal(level->substr(1))))
        violation(request, "X-VKR-LOG-LEVEL is not a decimal number");
}

// Only the header fields are judged here, and their order is free.
void DiagserverStandin::State::checkUploadRequest(const RecordedRequest &request) {
    if (request.method != "POST")
        violation(request, "a result file is a POST");
    if (request.header("Cookie"))
        violation(request, "a cookie was sent");
    // An empty value counts as missing, and also fails the format checks below where the field has
    // one.
    for (const char *field :
         {"Diagnostic-Device-ID", "RQT-file-sequence", "RQT-total-files", "RQT-file-MD5", "RQT-file-size"})
        if (!request.header(field) || request.header(field)->empty())
            violation(request, std::string("the field ") + field + " is missing");
    if (request.header("Content-Type") != std::optional<std::string>("application/octet-stream"))
        violation(request, "Content-Type is not application/octet-stream");
    if (auto md5 = request.header("RQT-file-MD5"); md5 && !isLowerHex(*md5, 32))
        violation(request, "RQT-file-MD5 is not 32 lower-case hexadecimal digits");
    for (const char *field : {"RQT-file-sequence", "RQT-total-files", "RQT-file-size"})
        if (auto value = request.header(field); value && !isDecimal(*value))
            violation(request, std::string(field) + " is not a decimal number");
    for (const char *field : kJSONOnlyFields)
        if (request.header(field))
            violation(request, std::string("a result file carries ") + field);
}

// With allowSession a session field is tolerated, not required.
void DiagserverStandin::State::checkPlainGet(const RecordedRequest &request, bool allowSession) {
    if (request.method != "GET")
        violation(request, "a download is a GET");
    if (request.header("Cookie"))
        violation(request, "a cookie was sent");
    for (const char *field : kJSONOnlyFields)
        if (request.header(field))
            violation(request, std::string("a download carries ") + field);
    if (!allowSession && request.header("Diagnostic-Session-ID"))
        violation(request, "the strings download carries Diagnostic-Session-ID");
}

} // namespace testing_diagserver
