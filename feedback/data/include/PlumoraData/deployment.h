// The deployment settings of the feedback application: application keys, portal addresses, sign-on
// realms, submission addresses and the cookie domain, read once from the bundle resource
// "PLRDeployment.plist" (every entry optional).
//
// Invariants: the keys default to the texts the sign-on service issued for the application; every
// address defaults to an HTTPS address under the reserved ".invalid" domain, so an unconfigured build
// sends nothing anywhere. No log line or error text carries a key. Every address is filtered through
// PLRAcceptablePortalURL: a refused address reads as none.
#pragma once

#include <PlumoraData/app_bundle.h>

#include <foundation/bundle.h>
#include <foundation/url.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct PLRDeployment {
    std::string productionAppKey;
    std::string testAppKey;
    std::optional<platform::URL> productionPortalURL;
    std::optional<platform::URL> internalProductionPortalURL;
    std::optional<platform::URL> stagingPortalURL;
    std::string productionRealm;
    std::string testRealm;
    std::optional<platform::URL> productionSubmissionsURL;
    std::optional<platform::URL> testSubmissionsURL;
    std::string cookieDomain;

    // The built-in values, before any resource is read.
    static PLRDeployment defaults();
    // The defaults overridden by the "PLRDeployment.plist" of a bundle (a missing or unreadable
    // resource leaves every default in place).
    static PLRDeployment fromBundle(const platform::Bundle &bundle);
    // The process's deployment, read once from PLRApplicationBundle() (again after that changes).
    static PLRDeployment current();
};

// The one gate for addresses the application talks to: an "https" URL for any host, "http" only
// for loopback hosts (127.0.0.0/8, ::1, "localhost"). Anything else gives none and the error line
// "Refusing plain HTTP to %@" (other schemes are refused without a line).
std::optional<platform::URL> PLRAcceptablePortalURL(const platform::URL &url);
// The same for a text: none when it is no URL.
std::optional<platform::URL> PLRAcceptablePortalURL(std::string_view text);
