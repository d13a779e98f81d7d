// Fuzz target for the car-pairing service's requests: every message a client can send reaches the
// interface's checks and the agent, and gets exactly one answer (a reply or a refusal), whatever its
// operation, argument kinds, vehicle archives or credentials.
//
// Input: a property list dictionary is sent as the call itself ({"$op", "$target", "$args"}).
// Otherwise the first line names the operation and each further line is one argument as JSON; an
// object with "identifier" becomes a vehicle archive, other objects stay dictionaries (credentials).
#include <Motravia/service.h>
#include <motraviad/service_listener.h>
#include <motraviad/testing.h>

#include <Dormath/device_control.h>
#include <dispatch/queue.h>
#include <foundation/json.h>
#include <foundation/keyed_archive.h>
#include <foundation/plist.h>
#include <security/testing.h>
#include <xpc/connection.h>
#include <xpc/in_process.h>

#include <testing/device_environment.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

using platform::Value;

struct Service {
    testing_support::DeviceEnvironment env{testing_support::ClockMode::Real};
    std::shared_ptr<motraviad::MVKMotraviaServiceAgent> agent;
    std::unique_ptr<motraviad::MVKServiceListener> listener;
    platform::xpc::ConnectionRef client;

    Service() {
        platform::xpc::InProcess::enable();
        auto identity = platform::xpc::PeerIdentity::current();
        if (identity.ok()) {
            identity->entitlements = Value::dictionary({{Motravia::kMVKMotraviaEntitlement, true}});
            platform::xpc::InProcess::setPeerIdentity(*identity);
        }
        platform::security::testkit::setAccessGroups(
            std::vector<std::string>{motraviad::kMVKKeychainAccessGroup});
        (void)Dormath::control::unlock();
        platform::Queue::startMainLoopThread();
        platform::Queue::main()->sync([&] { agent = motraviad::MVKMotraviaServiceAgent::create(); });
        auto started = motraviad::MVKServiceListener::start(agent);
        if (!started.ok())
            std::abort();
        listener = std::move(*started);
        client = platform::xpc::Connection::create(Motravia::kMVKMotraviaServiceName);
        client->setEventHandler([](const platform::xpc::Event &) {});
        client->resume();
    }
};

Service &service() {
    static Service *s = new Service();
    return *s;
}

Value argumentFrom(const std::string &line) {
    auto parsed = platform::json::read(line);
    if (!parsed.ok())
        return Value(platform::Data(line.begin(), line.end()));
    Value v = *parsed;
    if (v.isDictionary() && v.contains("identifier")) {
        Motravia::MVKVehicle vehicle;
        if (auto id = platform::UUID::fromString(v["identifier"].textOr()))
            vehicle.identifier = *id;
        vehicle.vehicleName =
            v["name"].asText() ? std::optional<std::string>(*v["name"].asText()) : std::nullopt;
        if (const std::string *s = v["serial"].asText())
            vehicle.certificateSerialNumber = platform::Data(s->begin(), s->end());
        vehicle.pairingStatus = v["status"].asInt64().value_or(0);
        if (const std::string *w = v["wifi"].asText())
            vehicle.motrelWiFiUUID = *w;
        v = vehicle.coded();
    }
    auto archived = platform::archive::archive(v);
    return archived.ok() ? Value(*archived) : Value(platform::Data{});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Service &s = service();
    platform::Data bytes(data, data + size);
    platform::xpc::Message call;
    auto plist = platform::plist::readValue(bytes);
    if (plist.ok() && plist->isDictionary() && plist->contains("$op")) {
        call = platform::xpc::Message(*plist);
    } else {
        std::istringstream lines(std::string(bytes.begin(), bytes.end()));
        std::string op, line;
        std::getline(lines, op);
        Value args = Value::array();
        while (std::getline(lines, line))
            args.append(argumentFrom(line));
        call.setString("$op", op).setUInt64("$target", 0).set("$args", args);
    }
    auto answer = s.client->sendWithReplySync(call, platform::seconds(30));
    if (!answer.message())
        std::abort(); // every call gets its one answer
    return 0;
}
