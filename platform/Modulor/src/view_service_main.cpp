// View services over host connections.
#include <Modulor/view_service_main.h>

#include <Modulor/extension_main.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/bundle.h>
#include <foundation/class_registry.h>
#include <foundation/log.h>
#include <xpc/connection.h>
#include <xpc/listener.h>
#include <xpc/service.h>

#include <mutex>
#include <vector>

namespace {

// Serves view controllers by class name, one to each host connection. Factories are registered
// under a name and family, and a listener's event handler makes a controller for each new
// connection. Host calls arrive on the connection and hop to the main queue, while calls to the
// host go through the proxy and their completions come back to the main queue. A shared list owns
// each live connection with its controller until the connection is invalidated. The start-up
// routine checks the info dictionary and the class before it opens the listener and enters the run
// loop.
constexpr const char *kFamily = "Modulor.viewService";

// The host as a controller sees it: its calls go over the connection.
class ConnectionHostProxy : public Panelry::RemoteHostProxy {
public:
    explicit ConnectionHostProxy(platform::xpc::RemoteProxyRef proxy) : proxy_(std::move(proxy)) {}
    void send(const std::string &operation, const platform::Value &arguments,
              std::function<void()> completion) override {
        // A call without a completion uses the operation that has no reply, so the host owes no
        // answer. For example, send("_shareDidChange", value) goes out as "serviceCall:arguments:"
        // with the operation name as its first argument.
        if (!completion) {
            proxy_->call("serviceCall:arguments:", {platform::Value(operation), arguments});
            return;
        }
        proxy_->call("serviceCall:arguments:completion:", {platform::Value(operation), arguments},
                     [completion = std::move(completion)](const platform::xpc::Arguments &) {
                         // The reply's own arguments are ignored; it only signals that the host is
                         // done. The completion is queued so that controller code stays on the
                         // main queue, whichever thread brings the reply.
                         platform::Queue::main()->async(completion);
                     });
    }

private:
    platform::xpc::RemoteProxyRef proxy_;
};

// Owns what is being served. An entry is added before its connection resumes and erased by the
// invalidation handler; the mutex covers both, since they need not run on one thread.
struct Served {
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<platform::xpc::InterfaceConnection>,
                          std::shared_ptr<Panelry::RemoteViewService>>>
        connections;
};

// Sets the connection up fully before resume: interfaces, exported object, host proxy,
// invalidation handler and list entry. A step moved after resume could miss a call or an
// invalidation that comes at once.
void serveConnection(const std::shared_ptr<Served> &served, const platform::xpc::ConnectionRef &raw,
                     const std::string &principalClass) {
    auto controller = ModulorMakeViewService(principalClass);
    // A name that makes no controller refuses this one connection; the listener goes on serving
    // others.
    if (!controller) {
        raw->cancel();
        return;
    }
    auto connection = platform::xpc::InterfaceConnection::make(raw);
    connection->setExportedInterface(ModulorViewServiceInterface());
    connection->setRemoteObjectInterface(ModulorViewServiceHostInterface());
    auto object = platform::xpc::ExportedObject::make(ModulorViewServiceInterface());
    // Host calls hold the controller weakly, both in the handler and in the queued block, so a
    // call still waiting when the connection ends finds nothing and is dropped.
    std::weak_ptr<Panelry::RemoteViewService> weak = controller;
    object->on("hostCall:arguments:", [weak](const platform::xpc::Invocation &call) {
        // The operation and its arguments are copied out here because the queued block runs after
        // this handler, and its reference to the call, are gone.
        const std::string operation = call.arguments().at(0).value.textOr();
        const platform::Value arguments = call.arguments().at(1).value;
        platform::Queue::main()->async([weak, operation, arguments] {
            if (auto c = weak.lock())
                c->handleHostCall(operation, arguments);
        });
    });
    connection->setExportedObject(object);
    // The token stays value-initialised when the connection has no peer.
    Panelry::AuditToken token{};
    if (const auto &peer = raw->peer())
        token = peer->auditToken.bytes;
    // The host is attached before resume, so a controller can already use its proxy and token in
    // its first host call.
    controller->attachHost(std::make_shared<ConnectionHostProxy>(connection->remoteObjectProxy()), token);
    // Weak references keep the handler from owning the connection it is stored on, or the list
    // that owns that connection.
    std::weak_ptr<Served> weakServed = served;
    std::weak_ptr<platform::xpc::InterfaceConnection> weakConnection = connection;
    connection->setInvalidationHandler([weakServed, weakConnection] {
        auto s = weakServed.lock();
        auto gone = weakConnection.lock();
        if (!s)
            return;
        // The controller goes on the main queue, where it lived.
        std::shared_ptr<Panelry::RemoteViewService> ended;
        {
            std::lock_guard lock(s->mutex);
            for (auto it = s->connections.begin(); it != s->connections.end(); ++it)
                if (it->first == gone) {
                    // The reference is taken before the erase, so the controller does not end
                    // inside the lock. Erasing invalidates the iterator, hence the break straight
                    // after it.
                    ended = it->second;
                    s->connections.erase(it);
                    break;
                }
        }
        if (ended)
            platform::Queue::main()->async([ended] {});
    });
    {
        std::lock_guard lock(served->mutex);
        served->connections.emplace_back(connection, controller);
    }
    connection->resume();
    // The strong capture keeps the controller alive until this block has run, even if the
    // connection ends first.
    platform::Queue::main()->async([controller] { controller->willAppearInRemoteViewController(); });
}

} // namespace

bool ModulorRegisterViewServiceClass(const std::string &name, ModulorViewServiceFactory factory) {
    return platform::classes::registerClass(
        kFamily, name, [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); });
}

// The cast from void is unchecked, so this family may hold only factories registered through
// ModulorRegisterViewServiceClass. An unregistered name gives null.
std::shared_ptr<Panelry::RemoteViewService> ModulorMakeViewService(const std::string &name) {
    return std::static_pointer_cast<Panelry::RemoteViewService>(platform::classes::make(kFamily, name));
}

platform::xpc::InterfaceRef ModulorViewServiceInterface() {
    static const platform::xpc::InterfaceRef shared = [] {
        using platform::xpc::ArgumentKind;
        auto interface = platform::xpc::Interface::make("ModulorViewService");
        interface->add("hostCall:arguments:", {ArgumentKind::value(), ArgumentKind::value()});
        return interface;
    }();
    return shared;
}

platform::xpc::InterfaceRef ModulorViewServiceHostInterface() {
    static const platform::xpc::InterfaceRef shared = [] {
        using platform::xpc::ArgumentKind;
        auto interface = platform::xpc::Interface::make("ModulorViewServiceHost");
        interface->add("serviceCall:arguments:", {ArgumentKind::value(), ArgumentKind::value()});
        // The empty list describes the reply: it carries no values, which fits a completion that
        // takes none.
        interface->add("serviceCall:arguments:completion:", {ArgumentKind::value(), ArgumentKind::value()},
                       std::vector<ArgumentKind>{});
        return interface;
    }();
    return shared;
}

platform::Result<std::shared_ptr<platform::xpc::Listener>>
ModulorServeViewService(const std::string &identifier, const std::string &principalClass) {
    PLATFORM_TRY_ASSIGN(auto listener, platform::xpc::Listener::create(identifier));
    auto served = std::make_shared<Served>();
    // The handler owns the list, so the served connections last as long as the handler does.
    // Events without a connection are ignored.
    listener->setEventHandler([served, principalClass](const platform::xpc::ListenerEvent &event) {
        if (event.connection)
            serveConnection(served, event.connection, principalClass);
    });
    listener->resume();
    return listener;
}

int ModulorViewServiceMain(int, char **) {
    auto bundle = platform::Bundle::main();
    auto info = ModulorReadExtensionInfo(bundle->infoDictionary());
    if (!info) {
        platform::log::toStderr(
            "Modulor: the info dictionary names no extension identifier or principal class\n");
        return 1;
    }
    // Makes one controller and drops it at once, to find a wrong class name before any host
    // connects. The class's factory therefore runs once more than there are hosts.
    if (!ModulorMakeViewService(info->principalClass)) {
        platform::log::toStderr("Modulor: no view service class " + info->principalClass + "\n");
        return 1;
    }
    platform::xpc::Service::checkIn();
    // The listener stays in this scope while the run loop runs, which keeps a reference to it for
    // the whole time of serving.
    auto listener = ModulorServeViewService(info->identifier, info->principalClass);
    if (!listener.ok()) {
        platform::log::toStderr("Modulor: cannot serve " + info->identifier + ": " +
                                listener.error().description() + "\n");
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
