// PLRHTTPClient: one URL session through which the feedback application talks HTTP to the portal
// (default client) or uploads submission archives (background client).
//
// Invariants:
// - Every request carries "X-SP-API: 1" and the application's "User-Agent", in that order.
// - Every request URL, and every redirect, passes PLRAcceptablePortalURL; a refused one fails with
//   URL-loading error -1002 (QOBURLErrorDomain) and nothing is sent (a refused redirect is not
//   followed).
// - Every call ends exactly once: one handler call (an absent handler is not called), except that
//   a code-16 reply whose carrier the login manager accepted ends through the replay instead (see
//   boxed_request.h).
// - Reply handlers run on the session's serial queue; errors found before sending (encoding,
//   refused URL) are delivered on the global default-priority queue, never on the caller's stack.
// - Status is judged by its first digit: 2xx succeeds, anything else is an "HTTPErrorDomain" error.
// - The background client posts the upload notifications for its tasks; a task that ended without
//   a transport error but with a status other than 2xx counts as failed, with an "HTTPErrorDomain"
//   error (code = status, "response").
#pragma once

#include <PlumoraData/boxed_request.h>
#include <PlumoraData/http_handlers.h>

#include <net/url_request.h>
#include <net/url_session.h>

#include <foundation/result.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using PLRHTTPClientType = int64_t;
inline constexpr PLRHTTPClientType PLRHTTPClientTypeDefault = 0;
inline constexpr PLRHTTPClientType PLRHTTPClientTypeBackground = 1;

using PLRParameterEncoding = int64_t;
inline constexpr PLRParameterEncoding PLRParameterEncodingForm = 1;
inline constexpr PLRParameterEncoding PLRParameterEncodingJSON = 2;

inline constexpr int PLRPortalAPIVersion = 1;

class PLRHTTPClient : public std::enable_shared_from_this<PLRHTTPClient> {
public:
    // Any type other than PLRHTTPClientTypeBackground builds a default client. The background
    // session's identifier is the application bundle's identifier.
    static std::shared_ptr<PLRHTTPClient> make(PLRHTTPClientType type);
    ~PLRHTTPClient();

    PLRHTTPClientType clientType() const { return type_; }
    platform::net::URLSessionRef session() const;

    void dataForURLRequest(platform::net::URLRequest request, PLRDataHandler success, PLRErrorHandler error);
    // A 2xx body that does not parse as JSON goes to the error handler with the parse error.
    void jsonForURLRequest(platform::net::URLRequest request, PLRJSONHandler success, PLRErrorHandler error);
    void jsonForURL(const platform::URL &url, PLRJSONHandler success, PLRErrorHandler error);
    void dataForURL(const platform::URL &url, PLRDataHandler success, PLRErrorHandler error);

    void postToURL(const platform::URL &url, const std::optional<platform::Value> &parameters,
                   PLRParameterEncoding encoding, PLRDataHandler success, PLRErrorHandler error);
    void putToURL(const platform::URL &url, const std::optional<platform::Value> &parameters,
                  PLRParameterEncoding encoding, PLRDataHandler success, PLRErrorHandler error);
    void performHTTPMethod(std::string method, const platform::URL &url,
                           const std::optional<platform::Value> &parameters, PLRParameterEncoding encoding,
                           PLRDataHandler success, PLRErrorHandler error);
    void deleteResourceAtURL(const platform::URL &url, PLRDataHandler success, PLRErrorHandler error);

    // Sends a carrier's request again with its handlers, marked as a replay (no announcement when
    // it meets code 16 again).
    void replayBoxedRequest(const std::shared_ptr<PLRBoxedRequest> &box);

    // An upload of the file (a file URL) as the request's body, created suspended (the caller
    // resumes it); none when the request's URL is refused or the file URL has no path.
    platform::net::URLSessionTaskRef beginUploadWithRequest(platform::net::URLRequest request,
                                                            const platform::URL &fileURL);
    void
    getOngoingTasks(std::function<void(const std::vector<platform::net::URLSessionTaskRef> &dataTasks,
                                       const std::vector<platform::net::URLSessionTaskRef> &uploadTasks,
                                       const std::vector<platform::net::URLSessionTaskRef> &downloadTasks)>
                        handler);

    // No parameters: no body. Form: the form body. JSON: compact JSON text (a scalar or a value
    // JSON cannot hold is an error). Other encodings: no body.
    static platform::Result<std::optional<platform::Data>>
    bodyDataForParameters(const std::optional<platform::Value> &parameters, PLRParameterEncoding encoding);
    static std::string contentTypeForParameterEncoding(PLRParameterEncoding encoding);
    static platform::Data _formEncodedBodyForDictionary(const platform::Value &dictionary);
    static std::vector<std::string> _keyValuePairsForKey(const std::string &encodedKey,
                                                         const platform::Value &value);

    // The two fixed headers, in order.
    static platform::net::HeaderFields fixedHeaders();
    static std::string userAgent();
    // "Plumora/<app> (Velomar <product> (Build <build>))"; a missing part reads "(null)".
    static std::string userAgentFor(const std::string &applicationVersion,
                                    const std::optional<std::string> &productVersion,
                                    const std::optional<std::string> &build);
    // The bundle's short version, else its build version, else "Unknown".
    static std::string applicationVersion();

    // The completion of every data request: judges the reply and calls exactly one handler (or
    // hands the call to the session-invalid observer). Public so that replies can be judged without
    // a network.
    static void completeRequest(const platform::net::URLRequest &request, const platform::Data &body,
                                const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
                                const std::optional<platform::Error> &transportError,
                                const PLRDataHandler &success, const PLRErrorHandler &error,
                                bool replay = false);
    // The data handler of a JSON request: parses the body and calls one of the two handlers.
    static PLRDataHandler jsonSuccessHandler(PLRJSONHandler success, PLRErrorHandler error);

    // Fails a call that cannot be sent: the error handler gets URL-loading error -1002 on the
    // global queue.
    static void failUnsupportedURL(const std::string &url, PLRErrorHandler error);

    struct Private;

private:
    PLRHTTPClient(PLRHTTPClientType type);
    void send(platform::net::URLRequest request, PLRDataHandler success, PLRErrorHandler error, bool replay);

    PLRHTTPClientType type_;
    std::shared_ptr<Private> private_;
};
