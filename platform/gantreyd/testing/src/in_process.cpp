// gantreyd in the test's process (see gantreyd/testing.h).
#include <gantreyd/testing.h>

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

#include <xpc/in_process.h>

#include <testing/seams.h>

#include <stdexcept>

namespace gantreyd::testkit {

void reset() { Client::shared().reset(); }

// The returned value initializes a constant in the header, which is how including it triggers the
// registration.
bool registerSeams() { return testing_support::seams::registerReset("gantreyd", &reset); }

platform::xpc::PeerIdentity InProcessGantreyd::self(bool control) {
    auto identity = platform::xpc::PeerIdentity::current();
    if (!identity.ok())
        throw std::runtime_error("no identity of this process: " + identity.error().description());
    // Keeps the real pid and executable but replaces the entitlements, so a test does not depend
    // on how its own program was signed.
    platform::xpc::PeerIdentity out = std::move(identity).value();
    out.entitlements = platform::Value::dictionary();
    if (control)
        out.entitlements.set(kControlEntitlement, true);
    return out;
}

InProcessGantreyd::InProcessGantreyd(bool control) {
    // In-process mode and the identity come before Server::start, so the listener is created in
    // that mode and the first client is seen with the chosen entitlement.
    platform::xpc::InProcess::enable();
    platform::xpc::InProcess::setPeerIdentity(self(control));
    auto server = Server::start();
    if (!server.ok())
        throw std::runtime_error("gantreyd does not start: " + server.error().description());
    server_ = std::move(server).value();
    Client::shared().reset();
}

InProcessGantreyd::~InProcessGantreyd() {
    // Takes down in reverse: the client, then the server, then the mode both used.
    Client::shared().reset();
    server_.reset();
    platform::xpc::InProcess::disable();
}

void InProcessGantreyd::connectAs(platform::xpc::PeerIdentity identity) {
    // Set before reconnecting, because accept copies the identity once per connection.
    platform::xpc::InProcess::setPeerIdentity(std::move(identity));
    Client::shared().reconnect();
}

} // namespace gantreyd::testkit
