// The workspace (see appregistry/workspace.h).
#include <appregistry/workspace.h>

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

using platform::Value;

namespace appregistry {

namespace {

// An empty reply, or an answer under the key that does not read as a boolean, counts as no, so
// callers see one false for each kind of failure.
bool answeredYes(const std::optional<Value> &reply, const char *key) {
    return reply && (*reply)[key].asBool().value_or(false);
}

} // namespace

Workspace &Workspace::defaultWorkspace() {
    static Workspace workspace;
    return workspace;
}

bool Workspace::openApplication(const std::string &identifier, const Value &options) {
    auto reply = gantreyd::Client::shared().call(gantreyd::LaunchRequest{identifier, options});
    // Success is a result of exactly 0; a reply that holds some other result counts as a failed
    // launch.
    return reply && (*reply)[gantreyd::key::kResult].asInt64() == 0;
}

bool Workspace::openURL(const std::string &url) {
    return answeredYes(gantreyd::Client::shared().call(gantreyd::OpenURLRequest{url, false}),
                       gantreyd::key::kOpened);
}

// Differs from openURL in the true it sends with the request; the options argument is not passed
// on.
bool Workspace::openSensitiveURL(const std::string &url, const Value &) {
    return answeredYes(gantreyd::Client::shared().call(gantreyd::OpenURLRequest{url, true}),
                       gantreyd::key::kOpened);
}

} // namespace appregistry
