/*
 * Lets other processes start syncs, list activities and read the device sync state over named
 * services. CNYConnection and CNYToolClient each keep one interface connection, opened on
 * construction and invalidated on destruction, and send options in their archived form. The device
 * state query instead uses a plain message connection that lives for one request. Starting a sync
 * returns at once, whereas the list and the state query block the calling thread.
 */
#include <Concordel/clients.h>

#include <Concordel/daemon_interfaces.h>
#include <Concordel/framework.h>

#include <xpc/connection.h>
#include <xpc/frame.h>

#include <future>

using platform::xpc::Connection;
using platform::xpc::InterfaceConnection;

namespace {

// Returns the connection unresumed, so callers can still install handlers before they resume it.
std::shared_ptr<InterfaceConnection> connectTo(const char *service, platform::xpc::InterfaceRef remote) {
    auto connection = InterfaceConnection::make(Connection::create(service, nullptr, true));
    connection->setRemoteObjectInterface(std::move(remote));
    return connection;
}

platform::Error endedError() {
    return platform::Error(platform::xpc::kXPCErrorDomain, platform::xpc::kXPCErrorInterfaceConnectionEnded);
}

} // namespace

// The delegate and the invalidation handler are in place before resume, so an early invalidation
// is not missed. The handler holds the object weakly because the object owns the connection that
// holds the handler. Once destruction has begun the weak pointer no longer locks, so the delegate
// hears nothing of the invalidation the destructor makes.
std::shared_ptr<CNYConnection> CNYConnection::make(std::weak_ptr<CNYConnectionDelegate> delegate) {
    auto made = std::shared_ptr<CNYConnection>(new CNYConnection());
    made->delegate_ = std::move(delegate);
    made->connection_ = connectTo(kCNYConnectionServiceName, CNYConnectionXPCInterface());
    std::weak_ptr<CNYConnection> weak = made;
    made->connection_->setInvalidationHandler([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto told = self->delegate_.lock())
            told->connectionDidBecomeInvalid(*self);
    });
    made->connection_->resume();
    return made;
}

CNYConnection::~CNYConnection() {
    if (connection_)
        connection_->invalidate();
}

void CNYConnection::startSync() { startSyncWithOptions(CNYSyncOptions{}); }

void CNYConnection::startSyncWithOptions(const CNYSyncOptions &options) {
    connection_->remoteObjectProxy()->call(kCNYStartSyncWithOptions, {options.encoded()});
}

void CNYConnection::invalidate() { connection_->invalidate(); }

CNYToolClient::CNYToolClient() : connection_(connectTo(kCNYToolServiceName, CNYToolInterfaceXPCInterface())) {
    connection_->resume();
}

CNYToolClient::~CNYToolClient() { connection_->invalidate(); }

// Blocks until either the reply or the connection error settles the promise. An empty reply, or
// one whose first value is not an array, counts as success with no activities.
platform::Result<std::vector<CNYActivityInfo>> CNYToolClient::orderedActivityInfos() {
    auto answer = std::make_shared<std::promise<platform::Result<std::vector<CNYActivityInfo>>>>();
    // Both callbacks can settle, and a second set_value on a promise throws, so only the first
    // outcome is kept. The shared pointers keep promise and flag alive for a callback that runs
    // after this method has returned.
    auto once = std::make_shared<std::once_flag>();
    auto settle = [answer, once](platform::Result<std::vector<CNYActivityInfo>> result) {
        std::call_once(*once, [&] { answer->set_value(std::move(result)); });
    };
    auto proxy = connection_->remoteObjectProxy([settle](const platform::Error &error) { settle(error); });
    proxy->call(kCNYGetOrderedActivityInfos, {}, [settle](const platform::xpc::Arguments &reply) {
        std::vector<CNYActivityInfo> infos;
        if (!reply.empty())
            if (const auto *items = reply[0].value.asArray())
                for (const auto &item : *items)
                    if (auto info = CNYActivityInfo::decode(item))
                        infos.push_back(*info);
        settle(std::move(infos));
    });
    return answer->get_future().get();
}

void CNYToolClient::startSyncWithOptions(const CNYSyncOptions &options) {
    connection_->remoteObjectProxy()->call(kCNYStartSyncWithOptions, {options.encoded()});
}

void CNYToolClient::clearCurrentResumeContext() {
    connection_->remoteObjectProxy()->call(kCNYClearCurrentResumeContext, {});
}

// Fails in two ways: a reply that is no message gives the connection-ended error, and a message
// without the state value gives code 1 in the framework's own domain.
platform::Result<uint64_t> CNYQueryDeviceSyncState() {
    auto connection = Connection::create(kCNYDeviceSyncStateMachServiceName, nullptr, true);
    // The answer is returned by the synchronous send, so the handler has nothing to do.
    connection->setEventHandler([](const platform::xpc::Event &) {});
    connection->resume();
    platform::xpc::Message request;
    request.setString(kCNYDeviceSyncStateRequestKey, "state");
    auto event = connection->sendWithReplySync(request);
    connection->cancel();
    if (!event.isMessage())
        return endedError();
    if (auto value = event.message()->uint64(kCNYDeviceSyncStateValueKey))
        return *value;
    return platform::Error(kCNYErrorDomain, 1);
}
