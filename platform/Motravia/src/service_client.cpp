// The client: each call waits for its one reply on the interface's own queue.
#include <Motravia/service.h>

#include <dispatch/semaphore.h>
#include <foundation/keyed_archive.h>

#include <memory>
#include <mutex>

namespace Motravia {

using platform::Value;
using platform::xpc::Argument;
using platform::xpc::Arguments;

// Makes the service's asynchronous interface look like plain blocking calls. Each public method
// names an operation, packs its arguments in the order the interface declares and goes through
// call(), which waits and splits the answer into values and a trailing error. The operation
// strings must match those registered in MVKMotraviaServiceInterface() letter for letter. Callers
// then read the reply with flag(), text() or vehicles(), and a reply of none means the call failed
// before an answer came.
bool MVKReply::flag(size_t index) const {
    // The bounds check comes first, so a short reply reads as false. A caller cannot tell that
    // from a real false without looking at the values or the error.
    return index < values.size() && values[index].asBool().value_or(false);
}

std::optional<std::string> MVKReply::text(size_t index) const {
    if (index < values.size() && values[index].asText())
        return *values[index].asText();
    return std::nullopt;
}

MVKMotraviaServiceClient::MVKMotraviaServiceClient()
    : connection_(platform::xpc::InterfaceConnection::make(
          platform::xpc::Connection::create(kMVKMotraviaServiceName))) {
    // The interface is set before resume(), so the connection knows the expected classes before
    // traffic starts.
    connection_->setRemoteObjectInterface(MVKMotraviaServiceInterface());
    connection_->resume();
}

MVKMotraviaServiceClient::~MVKMotraviaServiceClient() { connection_->invalidate(); }

std::optional<MVKReply> MVKMotraviaServiceClient::call(const std::string &operation, Arguments arguments) {
    struct Outcome {
        std::mutex mutex;
        std::optional<MVKReply> reply;
        platform::Semaphore done{0};
    };
    // Shared by both callbacks, so it stays valid if one of them is released or runs after this
    // call has returned.
    auto outcome = std::make_shared<Outcome>();
    // On a connection error only the semaphore is signalled. The reply stays empty, and the caller
    // gets none.
    auto proxy =
        connection_->remoteObjectProxy([outcome](const platform::Error &) { outcome->done.signal(); });
    proxy->call(operation, std::move(arguments), [outcome](const Arguments &answer) {
        MVKReply reply;
        for (size_t i = 0; i < answer.size(); ++i) {
            // The last answer is the error slot. For an answer of number, text and error, indexes
            // 0 and 1 become values and index 2 becomes the error; an empty answer gives neither.
            if (i + 1 == answer.size())
                reply.error = platform::archive::errorFromObject(answer[i].value);
            else
                reply.values.push_back(answer[i].value);
        }
        {
            // Stored before the signal below, so the waiting thread finds the reply once it wakes.
            std::lock_guard lock(outcome->mutex);
            outcome->reply = std::move(reply);
        }
        outcome->done.signal();
    });
    outcome->done.wait();
    std::lock_guard lock(outcome->mutex);
    return outcome->reply;
}

std::optional<MVKReply> MVKMotraviaServiceClient::saveVehicle(const MVKVehicle &vehicle) {
    return call("saveVehicle:reply:", {Argument(vehicle.coded())});
}
std::optional<MVKReply> MVKMotraviaServiceClient::removeVehicle(const MVKVehicle &vehicle) {
    return call("removeVehicle:reply:", {Argument(vehicle.coded())});
}
std::optional<MVKReply> MVKMotraviaServiceClient::fetchAllVehicles() {
    return call("fetchAllVehiclesWithReply:", {});
}
std::optional<MVKReply>
MVKMotraviaServiceClient::handleDidConnectBluetoothAddress(const std::string &address) {
    return call("handleDidConnectBluetoothAddress:reply:", {Argument(Value(address))});
}
std::optional<MVKReply>
MVKMotraviaServiceClient::handleDidDisconnectBluetoothAddress(const std::string &address) {
    return call("handleDidDisconnectBluetoothAddress:reply:", {Argument(Value(address))});
}
std::optional<MVKReply> MVKMotraviaServiceClient::isBluetoothInCar() {
    return call("isBluetoothInCarWithReply:", {});
}
std::optional<MVKReply> MVKMotraviaServiceClient::saveWiFiCredentials(uint32_t connectionIdentifier,
                                                                      const Value &credentials) {
    // Widening to 64 bits keeps the whole unsigned range positive: 4294967295 would turn negative
    // in a signed 32-bit number.
    return call("saveWiFiCredentialsForAccessoryConnectionIdentifier:credentials:reply:",
                {Argument(Value(static_cast<int64_t>(connectionIdentifier))), Argument(credentials)});
}
std::optional<MVKReply> MVKMotraviaServiceClient::allowsConnectionsForWiFiUUID(const std::string &uuid) {
    return call("allowsConnectionsForWiFiUUID:reply:", {Argument(Value(uuid))});
}
std::optional<MVKReply>
MVKMotraviaServiceClient::isPairedWithCertificateSerial(const platform::Data &serial) {
    return call("isPairedWithCertificateSerial:reply:", {Argument(Value(serial))});
}

// Unpacks the set returned by fetchAllVehicles(), whose members lie under "$items" in the first
// value. Members that do not decode as cars are skipped, so the result can be shorter than the
// set, and a reply without values gives an empty list.
std::vector<MVKVehicle> MVKMotraviaServiceClient::vehicles(const MVKReply &reply) {
    std::vector<MVKVehicle> out;
    if (reply.values.empty())
        return out;
    if (const Value::Array *items = reply.values[0]["$items"].asArray())
        for (const Value &item : *items)
            if (auto v = MVKVehicle::fromCoded(item))
                out.push_back(*v);
    return out;
}

} // namespace Motravia
