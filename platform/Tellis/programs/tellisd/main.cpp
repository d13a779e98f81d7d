// tellisd: the device's messaging daemon. It serves "com.corvane.tellisd" to the device's programs,
// links with the paired device (listening or dialing, as the link configuration says) and runs the
// main loop for ever.
#include <TellisDaemon/endpoint.h>
#include <TellisDaemon/transport.h>

#include <Tellis/constants.h>

#include <FarloPreferencesSync/sync.h>
#include <FarloSystemSettings/about.h>

#include <xpc/listener.h>
#include <xpc/notify.h>
#include <xpc/service.h>

#include <dispatch/run_loop.h>
#include <foundation/log.h>
#include <foundation/preferences.h>

#include <filesystem>

using namespace platform;

namespace {

// 64u << 20 is 67,108,864 bytes, that is 64 MiB; serve() sets it on each connection it takes in.
constexpr size_t kMaximumMessage = 64u << 20;

// Builds what the endpoint is told about a client from the connection's peer. Without a peer the
// identity stays as constructed, and entitlements that are not a dictionary become an empty one,
// so later lookups need no type check.
tellis::ClientIdentity identityOf(const xpc::ConnectionRef &connection) {
    tellis::ClientIdentity identity;
    if (const auto &peer = connection->peer()) {
        identity.program = std::filesystem::path(peer->executable).filename().string();
        identity.entitlements = peer->entitlements.isDictionary() ? peer->entitlements : Value::dictionary();
    }
    return identity;
}

// Ties one connection to one endpoint client. The endpoint's event callback and the connection's
// handler hold the connection weakly, so neither keeps it alive; the handler holds the endpoint
// strongly and uses the client number for every later call.
void serve(const std::shared_ptr<tellis::Endpoint> &endpoint, const xpc::ConnectionRef &connection) {
    std::weak_ptr<xpc::Connection> weak = connection;
    const uint64_t client = endpoint->connectClient(identityOf(connection), [weak](xpc::Message event) {
        if (auto c = weak.lock())
            (void)c->send(event);
    });
    // The size limit, queue and handler are all set before resume(), so no event is taken under
    // other settings.
    connection->setMaximumMessageSize(kMaximumMessage);
    // Requests are read and handled on the engine's queue, without a hand-over between threads.
    connection->setTargetQueue(endpoint->queue());
    connection->setEventHandler([endpoint, weak, client](const xpc::Event &event) {
        if (const xpc::Message *request = event.message()) {
            // Stays empty when the sender wants no reply, which is how the endpoint can tell the
            // two cases apart.
            tellis::Endpoint::Reply reply;
            if (request->wantsReply())
                reply = [weak, request = *request](xpc::Message answer) {
                    if (auto c = weak.lock())
                        (void)c->reply(request, answer);
                };
            endpoint->request(client, *request, reply);
        } else if (event.isError()) {
            // An error event ends the client's registration, so the endpoint stops holding a
            // callback for a dead connection.
            endpoint->disconnectClient(client);
        }
    });
    connection->resume();
}

} // namespace

// Brings up the endpoint first, then the link, then the listener, so that peers and clients meet
// an engine that has already started. A failure at any of these steps is logged and ends the
// process with status 1.
int main() {
    xpc::Service::checkIn();
    tellis::EndpointConfig config;
    config.directory = tellis::makeRegistryDirectory();
    // Posts a name derived from the service: "com.example.chat" gives "com.example.chat.pending".
    config.announcePending = [](const std::string &service) { xpc::notify::post(service + ".pending"); };
    config.aboutInfo = [] { return FarloSystemSettings::aboutInfoOfThisDevice(); };
    config.applyPreferences = [](const Value &request) { return FarloPreferencesSync::applySync(request); };
    // The preference replaces the built-in limit only when it reads as an unsigned number above
    // zero; a missing, malformed or zero value leaves the default of EndpointConfig.
    if (auto limit = preferences::copyValue(tellis::TellisMaxResourceBytes, tellis::kTellisDaemonDomain))
        if (auto bytes = preferences::readUnsigned(*limit); bytes && *bytes > 0)
            config.maximumResourceBytes = *bytes;
    auto endpoint = tellis::Endpoint::create(std::move(config));
    if (auto started = endpoint->start(); !started.ok()) {
        log::toSystemLog(log::Level::Error, "tellisd",
                         "cannot start: " + started.error().localizedDescription());
        return 1;
    }
    // The transport and the listener are locals of main, so they live as long as the run loop
    // below.
    auto transport = tellis::LinkTransport::start(endpoint);
    if (!transport.ok()) {
        log::toSystemLog(log::Level::Error, "tellisd",
                         "cannot link: " + transport.error().localizedDescription());
        return 1;
    }
    auto listener = xpc::Listener::create(tellis::kTellisDaemonServiceName,
                                          Queue::serial("com.corvane.tellisd.listener"));
    if (!listener.ok()) {
        log::toSystemLog(log::Level::Error, "tellisd",
                         "cannot serve " + std::string(tellis::kTellisDaemonServiceName) + ": " +
                             listener.error().localizedDescription());
        return 1;
    }
    (*listener)->setEventHandler([endpoint](const xpc::ListenerEvent &event) {
        // Listener events that carry no connection are passed over.
        if (event.connection)
            serve(endpoint, event.connection);
    });
    (*listener)->resume();
    RunLoop::main().run();
    return 0;
}
