// The portal stand-in as the portal of environment 3 ("development"): the stand-in started with
// no session cookie left from before, and the standard defaults pointed at it.
#pragma once

#include <PlumoraData/constants.h>

#include <testing/portal/portal_standin.h>

#include <foundation/user_defaults.h>
#include <net/cookies.h>

#include <memory>

namespace plr_test {

inline std::unique_ptr<testing_portal::PortalStandin> startDevelopmentPortal() {
    platform::net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies();
    auto portal = testing_portal::PortalStandin::start();
    auto &defaults = platform::UserDefaults::standard();
    defaults.setObject(PLREnvironmentKey, platform::Value("development"));
    defaults.setObject(PLRDevelopmentHostKey, platform::Value(portal->portalBase()));
    return portal;
}

} // namespace plr_test
