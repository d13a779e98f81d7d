/*
 * Clears what a test changed on the shared connection manager, removes the interference sources
 * and sets the log level to 0, so the next test starts afresh. Loading the program registers this
 * reset with the common test seams, and a separate helper points the client at a server of the
 * test's choice.
 */
#include <DiagnosticsManagers/testing.h>

#include <VKRConnectionManager.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>

#include <foundation/preferences.h>

#include <testing/seams.h>

namespace Diagnostics::testing {

void reset() {
    auto &client = VKRConnectionManager::sharedInstance();
    client.cancelConnection();
    client.setTransport(nullptr);
    client.setSessionIdStr(std::nullopt);
    client.setPreferredLanguagesForTesting(std::nullopt);
    VKRInstallInterferenceSources({});
    VKRLog().setMaximumLevel(0);
}

void setLogLevel(int level) { VKRLog().setMaximumLevel(level); }

platform::Status useCustomServer(const std::string &baseURL) {
    // The URL is written only after the server choice 5 was stored, so a failure of the first
    // write leaves the URL preference untouched.
    if (auto chosen = platform::preferences::setValue(kVKRServerKey, platform::Value(5), kVKRDefaultsDomain);
        !chosen.ok())
        return chosen;
    return platform::preferences::setValue(kVKRCustomServerURLKey, platform::Value(baseURL),
                                           kVKRDefaultsDomain);
}

namespace {
const bool kRegistered = testing_support::seams::registerReset("diagnostics-managers", &reset);
} // namespace

} // namespace Diagnostics::testing
