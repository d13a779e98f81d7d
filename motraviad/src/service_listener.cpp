// Accepting clients and carrying their calls to the agent.
#include <motraviad/service_listener.h>

#include <Motravia/resources.h>
#include <Motravia/service.h>

#include <dispatch/queue.h>
#include <foundation/keyed_archive.h>

namespace motraviad {

using namespace Motravia;
using platform::Value;
using platform::xpc::Argument;
using platform::xpc::Arguments;
using platform::xpc::Invocation;

namespace {

Argument errorArgument(const std::optional<platform::Error> &error) {
    return error ? Argument(platform::archive::errorObject(*error)) : Argument(Value());
}

Arguments replyArguments(const MVKOperationReply &reply) {
    Arguments out;
    for (const auto &v : reply.values)
        out.emplace_back(v);
    out.push_back(errorArgument(reply.error));
    return out;
}

std::optional<std::string> textArgument(const Invocation &call, size_t index) {
    if (index < call.arguments().size())
        if (const std::string *text = call.arguments()[index].value.asText())
            return *text;
    return std::nullopt;
}

// Runs `work` on the main queue with the agent, then replies from this queue. A gone agent replies
// with the operation's empty answer.
void answer(const std::weak_ptr<MVKMotraviaServiceAgent> &weak, const Invocation &call,
            const std::function<MVKOperationReply(MVKMotraviaServiceAgent &)> &work,
            MVKOperationReply fallback) {
    MVKOperationReply reply = std::move(fallback);
    platform::Queue::main()->sync([&] {
        if (auto agent = weak.lock())
            reply = work(*agent);
    });
    call.reply(replyArguments(reply));
}

MVKOperationReply flagReply(bool flag) { return {{Value(flag)}, std::nullopt}; }

} // namespace

platform::xpc::ExportedObjectRef
MVKServiceListener::exportedObject(std::weak_ptr<MVKMotraviaServiceAgent> agent) {
    auto object = platform::xpc::ExportedObject::make(MVKMotraviaServiceInterface());
    const MVKOperationReply noVehicle{{Value()}, std::nullopt};
    const MVKOperationReply noFlagNoUUID{{Value(false), Value()}, std::nullopt};
    object->on("saveVehicle:reply:", [agent, noVehicle](const Invocation &call) {
        auto vehicle = MVKVehicle::fromCoded(call.arguments()[0].value);
        answer(
            agent, call,
            [&](MVKMotraviaServiceAgent &a) -> MVKOperationReply {
                auto stored = vehicle ? a.saveVehicle(*vehicle) : std::nullopt;
                return {{stored ? stored->coded() : Value()}, std::nullopt};
            },
            noVehicle);
    });
    object->on("removeVehicle:reply:", [agent](const Invocation &call) {
        auto vehicle = MVKVehicle::fromCoded(call.arguments()[0].value);
        answer(
            agent, call,
            [&](MVKMotraviaServiceAgent &a) { return flagReply(vehicle && a.removeVehicle(*vehicle)); },
            flagReply(false));
    });
    object->on("fetchAllVehiclesWithReply:", [agent, noVehicle](const Invocation &call) {
        answer(
            agent, call,
            [](MVKMotraviaServiceAgent &a) -> MVKOperationReply {
                auto vehicles = a.fetchAllVehicles();
                if (!vehicles)
                    return {{Value()}, std::nullopt};
                Value::Array coded;
                for (const auto &v : *vehicles)
                    coded.push_back(v.coded());
                return {{platform::archive::setObject(std::move(coded))}, std::nullopt};
            },
            noVehicle);
    });
    object->on("handleDidConnectBluetoothAddress:reply:", [agent, noFlagNoUUID](const Invocation &call) {
        auto address = textArgument(call, 0);
        answer(
            agent, call,
            [&](MVKMotraviaServiceAgent &a) { return a.handleDidConnectBluetoothAddress(address); },
            noFlagNoUUID);
    });
    object->on("handleDidDisconnectBluetoothAddress:reply:", [agent](const Invocation &call) {
        auto address = textArgument(call, 0);
        answer(
            agent, call,
            [&](MVKMotraviaServiceAgent &a) {
                return flagReply(a.handleDidDisconnectBluetoothAddress(address));
            },
            flagReply(false));
    });
    object->on("isBluetoothInCarWithReply:", [agent, noFlagNoUUID](const Invocation &call) {
        answer(
            agent, call, [](MVKMotraviaServiceAgent &a) { return a.isBluetoothInCar(); }, noFlagNoUUID);
    });
    object->on(
        "saveWiFiCredentialsForAccessoryConnectionIdentifier:credentials:reply:",
        [agent, noFlagNoUUID](const Invocation &call) {
            const Value &id = call.arguments()[0].value;
            auto identifier = id.asInt64();
            Value credentials =
                call.arguments()[1].value.isDictionary() ? call.arguments()[1].value : Value::dictionary();
            if (!id.isInteger() || !identifier || *identifier < 0 || *identifier > UINT32_MAX) {
                // No accessory can have such an identifier.
                call.reply(replyArguments({{Value(false), Value()}, MVKServiceError(kMVKErrorNoAccessory)}));
                return;
            }
            answer(
                agent, call,
                [&](MVKMotraviaServiceAgent &a) {
                    return a.saveWiFiCredentials(static_cast<uint32_t>(*identifier), credentials);
                },
                noFlagNoUUID);
        });
    object->on("allowsConnectionsForWiFiUUID:reply:", [agent](const Invocation &call) {
        auto uuid = textArgument(call, 0);
        answer(
            agent, call, [&](MVKMotraviaServiceAgent &a) { return a.allowsConnectionsForWiFiUUID(uuid); },
            flagReply(true));
    });
    object->on("isPairedWithCertificateSerial:reply:", [agent](const Invocation &call) {
        std::optional<platform::Data> serial;
        if (const platform::Data *data = call.arguments()[0].value.asData())
            serial = *data;
        answer(
            agent, call, [&](MVKMotraviaServiceAgent &a) { return a.isPairedWithCertificateSerial(serial); },
            flagReply(false));
    });
    return object;
}

platform::Result<std::unique_ptr<MVKServiceListener>>
MVKServiceListener::start(std::shared_ptr<MVKMotraviaServiceAgent> agent) {
    auto listener = platform::xpc::Listener::create(kMVKMotraviaServiceName,
                                                    platform::Queue::serial("com.corvane.motravia.listener"),
                                                    platform::xpc::ListenerSettings{0666});
    if (!listener.ok())
        return listener.error();
    std::unique_ptr<MVKServiceListener> self(new MVKServiceListener());
    self->listener_ = *listener;
    self->agent_ = std::move(agent);
    std::weak_ptr<Connections> connections = self->connections_;
    std::weak_ptr<MVKMotraviaServiceAgent> weak = self->agent_;
    self->listener_->setEventHandler([connections, weak](const platform::xpc::ListenerEvent &event) {
        if (!event.connection)
            return;
        const auto &peer = event.connection->peer();
        if (!peer || !peer->hasEntitlement(kMVKMotraviaEntitlement)) {
            MVKLog("Process " + std::to_string(peer ? peer->pid : -1) + " does not have the " +
                   kMVKMotraviaEntitlement + " entitlement");
            event.connection->cancel();
            return;
        }
        auto connection = platform::xpc::InterfaceConnection::make(event.connection);
        connection->setExportedInterface(MVKMotraviaServiceInterface());
        connection->setExportedObject(exportedObject(weak));
        std::weak_ptr<platform::xpc::InterfaceConnection> weakConnection = connection;
        connection->setInvalidationHandler([connections, weakConnection] {
            auto kept = connections.lock();
            auto ended = weakConnection.lock();
            if (!kept || !ended)
                return;
            std::lock_guard lock(kept->mutex);
            std::erase(kept->list, ended);
        });
        if (auto kept = connections.lock()) {
            std::lock_guard lock(kept->mutex);
            kept->list.push_back(connection);
        }
        connection->resume();
    });
    self->listener_->resume();
    return self;
}

MVKServiceListener::~MVKServiceListener() {
    if (listener_)
        listener_->cancel();
    std::vector<platform::xpc::InterfaceConnectionRef> connections;
    {
        std::lock_guard lock(connections_->mutex);
        connections.swap(connections_->list);
    }
    for (auto &c : connections)
        c->invalidate();
}

} // namespace motraviad
