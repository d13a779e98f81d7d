// The web sign-in extension's decisions, apart from its views: where the provider's page is loaded
// from, whether the proxy's certificate is the maker's, what the request asks and what the host gets
// back.
//
// Invariants:
// - A rebuilt URL is always https on the proxy host; its path keeps the original authority, so no
//   part of the authorisation URL can move the request off the proxy.
// - A challenge is accepted only for server trust evaluating to 1 or 4 with the EV organisation
//   equal to the setting; nothing proceeds anyway.
// - A result is complete (token, refresh token and user name non-empty) or it is an error.
#pragma once

#include <net/url_connection.h>

#include <foundation/error.h>
#include <foundation/result.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quintary {

inline constexpr const char *kQuintaryDomain = "com.corvane.Quintary";
inline constexpr const char *kAuthProxyHostKey = "AuthProxyHost";
inline constexpr const char *kEVCompanyNameKey = "EVCompanyName";
inline constexpr const char *kDefaultAuthProxyHost = "authproxy.corvane.com";
inline constexpr const char *kDefaultEVCompanyName = "Corvane Inc.";

// Error codes of kQuintaryDomain.
inline constexpr int64_t kQuintaryIncompleteResult = 1;
inline constexpr int64_t kQuintaryNoInputItem = 2;
inline constexpr int64_t kQuintaryProxyAnsweredItself = 3; // the proxy sent no one to the provider
inline constexpr int64_t kQuintaryURLWithoutAuthority = -1000;

struct Settings {
    std::string authProxyHost = kDefaultAuthProxyHost;
    std::string evCompanyName = kDefaultEVCompanyName;
    static Settings current(); // from the preference domain, defaults for missing or empty values
};

// The host name of the proxy setting, which may carry a port ("host[:port]"; a stand-in's).
std::string proxyHostName(const std::string &authProxyHost);

// "https://" + proxy host + "/" + the authorisation URL's authority, path, query and fragment; none
// for a URL without an authority (host).
std::optional<platform::URL> rebuildOntoProxy(const platform::URL &authURL, const std::string &proxyHost);

// The URL as the log shows it: without query and fragment (they carry login hints).
std::string loggableURL(const platform::URL &url);

// Whether the challenge's protection space proves the maker's EV certificate (it evaluates the trust).
bool isMakersEVCertificate(const platform::net::URLProtectionSpace &space, const std::string &evCompanyName);

// KRNWebAuthRequestInfo: the first input item's user info.
struct RequestInfo {
    std::string description;
    std::optional<std::string> username;
    bool youTube = false; // "youTube" present, whatever its value
    static RequestInfo fromUserInfo(const platform::Value &userInfo);
    std::string logLine() const; // names the keys present, never their values
};

// KRNWebAuthResultItem's attachments, in order: "token", "refreshToken", "username" and, when
// non-empty, "youTubeUsername". An incomplete response is error 1 of kQuintaryDomain.
using Attachments = std::vector<std::pair<std::string, std::string>>;
platform::Result<Attachments> resultAttachments(const platform::Value &response);

// KRN_OOPASpinnerTitle's geometry.
struct Size {
    double width = 0, height = 0;
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};
Size spinnerTitleFittingSize(Size label, Size spinner);
// The spinner keeps its x; both are centred vertically; the label starts 10 points right of it.
std::pair<Rect, Rect> spinnerTitleLayout(Size bounds, Rect spinner, Size label);

} // namespace Quintary
