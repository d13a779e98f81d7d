// The provider client's settings file and the framework's log.
#include <Kernwork/token.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace Kernwork {

// A file that cannot be read, does not parse or is not a dictionary gives the same empty result.
// Nothing is cached, so each call reads the file afresh.
std::optional<KRNGoogleClient> KRNGoogleClient::load() {
    auto bytes = platform::files::readFile(kKRNClientSettingsPath);
    if (!bytes.ok())
        return std::nullopt;
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    const platform::Value &v = *value;
    // The values follow the field order of the struct; as all are strings, a swapped pair would
    // still compile.
    KRNGoogleClient client{v["ClientID"].textOr(),         v["ClientSecret"].textOr(),
                           v["RedirectURI"].textOr(),      v["Scope"].textOr(),
                           v["AuthorizationURL"].textOr(), v["TokenURL"].textOr(),
                           v["LegacyLoginURL"].textOr(),   v["AuthTokenURL"].textOr()};
    // Only these two are required, so callers may meet empty URLs or an empty scope.
    if (client.clientID.empty() || client.clientSecret.empty())
        return std::nullopt;
    return client;
}

void KRNLog(platform::log::Level level, const std::string &text) {
    platform::log::toSystemLog(level, "Kernwork", text);
}

} // namespace Kernwork
