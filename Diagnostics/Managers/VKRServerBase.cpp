/*
 * Turns the stored server preferences into the base URL for requests. VKRServerSelection reads the
 * number, VKRServerBaseURL maps it to a fixed host or to the custom URL, and customBase checks the
 * latter. Only the custom path can return an error; the fixed ones join a scheme, a configured
 * host and a path.
 */
#include "VKRServerBase.h"

#include <net/url_error.h>

#include <foundation/preferences.h>
#include <foundation/text.h>

namespace Diagnostics {
namespace {

// Scheme, host and path must together parse as a URL, since the result is used without a test.
platform::URL fixedBase(const char *scheme, const std::string &host, const char *path) {
    return *platform::URL::fromString(std::string(scheme) + "://" + host + path);
}

platform::Result<platform::URL> customBase(const platform::Value &stored) {
    const std::string *text = stored.asText();
    // The refused text stays out of the error: it may hold a password.
    auto refuse = [](const char *why) {
        return platform::net::urlError(platform::net::URLErrorBadURL, kVKRCustomServerURLKey,
                                       std::string("CustomServerURL ") + why);
    };
    if (!text)
        return refuse("is not text");
    auto url = platform::URL::fromString(*text);
    if (!url || !url->scheme())
        return refuse("is not an absolute URL");
    // Lowercased only for the comparison, so HTTPS passes too; the URL itself is returned as it
    // was parsed.
    const std::string scheme = platform::lowercased(*url->scheme());
    if (scheme != "http" && scheme != "https")
        return refuse("is not an http or https URL");
    if (!url->host() || url->host()->empty())
        return refuse("has no host");
    if (url->user() || url->password())
        return refuse("holds user information");
    return *url;
}

} // namespace

const VKRServerHosts &VKRServerHosts::configured() {
    // Built on first use and then shared; the order must follow the fields of VKRServerHosts.
    static const VKRServerHosts hosts{VKR_SERVER_HOST_PRODUCTION,  VKR_SERVER_HOST_UAT,
                                      VKR_SERVER_HOST_IT,          VKR_SERVER_HOST_QA,
                                      VKR_SERVER_HOST_DEVELOPMENT, VKR_SERVER_HOST_UT};
    return hosts;
}

uint64_t VKRServerSelection(const std::optional<platform::Value> &server) {
    if (!server)
        return kVKRServerProduction;
    return platform::preferences::readUnsigned(*server).value_or(kVKRServerProduction);
}

platform::Result<platform::URL> VKRServerBaseURL(const std::optional<platform::Value> &server,
                                                 const std::optional<platform::Value> &customServerURL,
                                                 const VKRServerHosts &hosts) {
    switch (VKRServerSelection(server)) {
    case kVKRServerUAT:
        return fixedBase("http", hosts.uat, kVKRVelomarBasePath);
    case kVKRServerIT:
        return fixedBase("http", hosts.it, kVKRVelomarBasePath);
    case kVKRServerQA:
        return fixedBase("http", hosts.qa, kVKRVelomarBasePath);
    case kVKRServerDevelopment:
        return fixedBase("https", hosts.development, kVKRDevelopmentBasePath);
    case kVKRServerCustom:
        // A missing custom URL breaks out to production below, but one that is present and refused
        // returns its error and is not replaced by production.
        if (customServerURL)
            return customBase(*customServerURL);
        break;
    case kVKRServerUT:
        return fixedBase("http", hosts.ut, kVKRVelomarBasePath);
    default:
        break;
    }
    return fixedBase("https", hosts.production, kVKRVelomarBasePath);
}

} // namespace Diagnostics
