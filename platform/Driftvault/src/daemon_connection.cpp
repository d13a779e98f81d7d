// The secondary connection to the cloud-documents daemon.
#include <Driftvault/daemon_connection.h>

#include <Driftvault/record.h>

#include <xpc/connection.h>

#include <memory>
#include <mutex>

namespace Driftvault {

namespace {

// Keeps one shared connection to the daemon, sends the skarve request over it and counts the
// requests not yet answered. Asking for a proxy makes a connection on first use or after the last
// one was invalidated. A request raises the count before it is sent; its reply or error runs the
// caller's handler and then lowers the count, which wakes anyone waiting for zero. One mutex
// guards all of this state.
struct State {
    std::mutex mutex;
    platform::ClockCondition changed;
    std::shared_ptr<platform::xpc::InterfaceConnection> connection;
    bool valid = false;
    int inFlight = 0;
};

State &state() {
    static auto *shared = new State;
    return *shared;
}

void finishOne() {
    State &s = state();
    std::lock_guard lock(s.mutex);
    --s.inFlight;
    s.changed.notifyAll();
}

} // namespace

platform::xpc::InterfaceRef DVTDaemonInterface() {
    static const platform::xpc::InterfaceRef shared = [] {
        auto interface = platform::xpc::Interface::make("DVTDaemonProtocol");
        interface->add("skarveDriftvaultAppsWithReply:", {},
                       std::vector<platform::xpc::ArgumentKind>{platform::xpc::ArgumentKind::value()});
        return interface;
    }();
    return shared;
}

DVTDaemonConnection &DVTDaemonConnection::secondaryConnection() {
    static auto *shared = new DVTDaemonConnection;
    return *shared;
}

platform::xpc::RemoteProxyRef
DVTDaemonConnection::proxy(std::function<void(const platform::Error &)> errorHandler) {
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.connection || !s.valid) {
        auto connection =
            platform::xpc::InterfaceConnection::make(platform::xpc::Connection::create(kDaemonServiceName));
        connection->setRemoteObjectInterface(DVTDaemonInterface());
        // The connection holds this handler, so capturing it strongly would make a cycle that
        // keeps it alive.
        std::weak_ptr<platform::xpc::InterfaceConnection> weak = connection;
        connection->setInvalidationHandler([weak] {
            State &st = state();
            std::lock_guard inner(st.mutex);
            // A late invalidation of an already replaced connection must not mark its successor
            // invalid.
            if (st.connection == weak.lock())
                st.valid = false;
        });
        connection->resume();
        s.connection = connection;
        s.valid = true;
    }
    return s.connection->remoteObjectProxy(std::move(errorHandler));
}

void DVTDaemonConnection::skarveDriftvaultAppsWithReply(ErrorReply reply) {
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        // Counting comes before sending, so even an immediate reply finds its request counted and
        // the count cannot drop below zero.
        ++s.inFlight;
    }
    DVTRecord("skarve requested");
    // The error handler and the reply are exclusive in the messaging layer; the shared flag keeps
    // the caller's handler to one run whatever the order.
    auto once = std::make_shared<std::once_flag>();
    // Both callbacks below hold copies of the answer function, so the handler and the flag are
    // shared rather than copied with it.
    auto shared = std::make_shared<ErrorReply>(std::move(reply));
    auto answer = [once, shared](const std::optional<platform::Error> &error) {
        std::call_once(*once, [&] {
            if (*shared)
                (*shared)(error);
            // The count drops only after the handler has returned, so a finished wait means that
            // the handlers are done too. A handler that itself waits for outstanding replies would
            // still be counting its own request.
            finishOne();
        });
    };
    proxy([answer](const platform::Error &error) {
        answer(error);
    })->call("skarveDriftvaultAppsWithReply:", {}, [answer](const platform::xpc::Arguments &args) {
        std::optional<platform::Error> error;
        // A reply without arguments is passed on as no error.
        if (!args.empty())
            error = platform::Error::fromValue(args[0].value);
        answer(error);
    });
}

bool DVTDaemonConnection::waitForOutstandingReplies(platform::Duration limit) {
    State &s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.waitFor(lock, limit, [&] { return s.inFlight == 0; });
}

} // namespace Driftvault
