// Requests and responses as the programs build and read them.
//
// Invariants: header fields keep the order they were set in and a name appears once (setting it
// again replaces the value in place); names compare case-insensitively.
#pragma once

#include <foundation/clock.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup and in-place replacement over an ordered header list.
std::optional<std::string> headerValue(const HeaderFields &fields, std::string_view name);
void setHeaderValue(HeaderFields &fields, std::string name, std::string value);
void removeHeader(HeaderFields &fields, std::string_view name);

enum class URLRequestCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
};

class URLRequest {
public:
    explicit URLRequest(URL url, Duration timeout = seconds(60)) : url_(std::move(url)), timeout_(timeout) {}
    static std::optional<URLRequest> fromString(std::string_view url);

    const URL &url() const { return url_; }
    void setURL(URL url) { url_ = std::move(url); }
    const std::string &HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string m) { method_ = std::move(m); }
    const HeaderFields &allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    void setValue(std::string value, std::string field) {
        setHeaderValue(headers_, std::move(field), std::move(value));
    }
    void addValue(std::string value, std::string field);
    const std::optional<Data> &HTTPBody() const { return body_; }
    void setHTTPBody(std::optional<Data> body) { body_ = std::move(body); }
    // A host path whose contents are the body (streamed, not read into memory).
    const std::optional<std::string> &HTTPBodyFile() const { return bodyFile_; }
    void setHTTPBodyFile(std::optional<std::string> path) { bodyFile_ = std::move(path); }
    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLRequestCachePolicy p) { cachePolicy_ = p; }
    Duration timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(Duration d) { timeout_ = d; }
    bool HTTPShouldHandleCookies() const { return handleCookies_; }
    void setHTTPShouldHandleCookies(bool on) { handleCookies_ = on; }

private:
    URL url_;
    std::string method_ = "GET";
    HeaderFields headers_;
    std::optional<Data> body_;
    std::optional<std::string> bodyFile_;
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    Duration timeout_ = seconds(60);
    bool handleCookies_ = true;
};

class HTTPURLResponse {
public:
    HTTPURLResponse(URL url, int status, HeaderFields headers)
        : url_(std::move(url)), status_(status), headers_(std::move(headers)) {}

    const URL &url() const { return url_; }
    int statusCode() const { return status_; }
    const HeaderFields &allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
        return headerValue(headers_, name);
    }
    // Content-Length, or -1 when unknown.
    int64_t expectedContentLength() const;
    std::optional<std::string> MIMEType() const;

    // "no error", "not found", ... as the platform words a status code.
    static std::string localizedStringForStatusCode(int status);

private:
    URL url_;
    int status_;
    HeaderFields headers_;
};

} // namespace platform::net
