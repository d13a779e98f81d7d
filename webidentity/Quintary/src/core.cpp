// The extension's settings, URL rebuild, trust judgement, request info and result.
#include <Quintary/core.h>

#include <security/trust.h>

#include <foundation/preferences.h>

#include <algorithm>
#include <cmath>

namespace Quintary {

namespace {

// Turns outside input into decisions and keeps no state between calls. Preferences become
// Settings, an authorisation URL becomes its proxied form or nothing, a trust challenge becomes
// yes or no, and the sign-in's response becomes attachments or an error. Doubtful input ends in a
// refusal instead of a repaired value; only the settings fall back to defaults. The rebuild relies
// on authorityOf() to cut the original authority and on proxyHostName() to check the result.
std::string setting(const char *key, const char *fallback) {
    auto value = platform::preferences::copyValue(key, kQuintaryDomain);
    std::string text = value ? value->textOr() : std::string();
    return text.empty() ? std::string(fallback) : text;
}

// The URL's authority as written: user info, host and port.
std::string authorityOf(const std::string &text) {
    auto start = text.find("://");
    if (start == std::string::npos)
        return {};
    start += 3;
    // The authority ends at the first of these characters or at the end of the text, so a query
    // that directly follows the host is not taken into it.
    auto end = text.find_first_of("/?#", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

Settings Settings::current() {
    return {setting(kAuthProxyHostKey, kDefaultAuthProxyHost),
            setting(kEVCompanyNameKey, kDefaultEVCompanyName)};
}

std::optional<platform::URL> rebuildOntoProxy(const platform::URL &authURL, const std::string &proxyHost) {
    if (!authURL.host() || authURL.host()->empty())
        return std::nullopt;
    // Cut from the full text because host() alone would lose a port.
    const std::string authority = authorityOf(authURL.absoluteString());
    // User info is refused because it would end up in the rebuilt path, which loggableURL() keeps.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;
    std::string text = "https://" + proxyHost + "/" + authority + authURL.percentEncodedPath();
    if (authURL.query())
        text += "?" + *authURL.query();
    if (authURL.fragment())
        text += "#" + *authURL.fragment();
    auto rebuilt = platform::URL::fromString(text);
    // The text was joined from a setting, so it is parsed again to see where it really leads. A
    // setting of "a/b" would give host "a", which differs from "a/b", and nothing is returned.
    if (!rebuilt || rebuilt->host() != proxyHostName(proxyHost))
        return std::nullopt;
    return rebuilt;
}

std::string proxyHostName(const std::string &authProxyHost) {
    // "h:8443" gives "h". A value with a bracket is returned whole, since the colons of an IPv6
    // literal do not mark a port.
    auto colon = authProxyHost.rfind(':');
    if (colon == std::string::npos || authProxyHost.find(']') != std::string::npos)
        return authProxyHost;
    return authProxyHost.substr(0, colon);
}

std::string loggableURL(const platform::URL &url) {
    const std::string &text = url.absoluteString();
    // With neither character present the search gives npos, and substr() then keeps the whole
    // text.
    return text.substr(0, text.find_first_of("?#"));
}

bool isMakersEVCertificate(const platform::net::URLProtectionSpace &space, const std::string &evCompanyName) {
    if (space.authenticationMethod != platform::net::kURLAuthenticationMethodServerTrust ||
        !space.serverTrust)
        return false;
    // A success status only says that the evaluation ran; the verdict is in `result`, which starts
    // as Invalid so that an unset one is refused.
    platform::security::TrustResult result = platform::security::TrustResult::Invalid;
    if (space.serverTrust->evaluate(&result) != platform::security::kStatusSuccess)
        return false;
    if (result != platform::security::TrustResult::Proceed &&
        result != platform::security::TrustResult::Unspecified)
        return false;
    const auto details = space.serverTrust->copyResult();
    auto name = details.find(platform::security::kTrustEVOrganizationNameKey);
    // The name must match exactly, including case, and a certificate without an EV organisation is
    // refused.
    return name != details.end() && name->second.isText() && *name->second.asText() == evCompanyName;
}

RequestInfo RequestInfo::fromUserInfo(const platform::Value &userInfo) {
    RequestInfo info;
    info.description = userInfo["description"].textOr();
    // A user name that is not text counts as absent, so logLine() does not list it either.
    if (const platform::Value *username = userInfo.find("username"); username && username->isText())
        info.username = *username->asText();
    info.youTube = userInfo.find("youTube") != nullptr;
    return info;
}

std::string RequestInfo::logLine() const {
    std::string keys = "description";
    if (username)
        keys += ", username";
    if (youTube)
        keys += ", youTube";
    return "KRNGoogleWebAuthServiceController extensionItem.userInfo {" + keys + "}";
}

platform::Result<Attachments> resultAttachments(const platform::Value &response) {
    Attachments attachments;
    // The first key that fails is the one named in the error, and no partial list is returned.
    for (const char *key : {"token", "refreshToken", "username"}) {
        const platform::Value *value = response.isDictionary() ? response.find(key) : nullptr;
        if (!value || !value->isText() || value->asText()->empty())
            return platform::Error::make(kQuintaryDomain, kQuintaryIncompleteResult,
                                         std::string("The sign-in ended without ") + key + ".");
        attachments.emplace_back(key, *value->asText());
    }
    // Needs no dictionary check: any other kind of response has already failed on "token" in the
    // loop.
    if (const platform::Value *video = response.find("youTubeUsername");
        video && video->isText() && !video->asText()->empty())
        attachments.emplace_back("youTubeUsername", *video->asText());
    return attachments;
}

Size spinnerTitleFittingSize(Size label, Size spinner) {
    // Room for the spinner and its 10-point gap is counted on both sides, which centres the label.
    // A label 100 wide with a spinner 20 wide gives 160; with the spinner at x 0 the label spans
    // 30 to 130.
    return {label.width + 2 * spinner.width + 20, std::max(label.height, spinner.height)};
}

std::pair<Rect, Rect> spinnerTitleLayout(Size bounds, Rect spinner, Size label) {
    // Rounding down keeps the offset on whole points: a height of 44 with a spinner of 21 gives
    // 11, not 11.5. Content taller than the bounds gets a negative y.
    Rect placedSpinner{spinner.x, std::floor((bounds.height - spinner.height) * 0.5), spinner.width,
                       spinner.height};
    Rect placedLabel{placedSpinner.x + placedSpinner.width + 10,
                     std::floor((bounds.height - label.height) * 0.5), label.width, label.height};
    return {placedSpinner, placedLabel};
}

} // namespace Quintary
