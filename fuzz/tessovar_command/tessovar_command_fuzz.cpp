// handle_connection with one host command. Input: a frame body (XML or binary property list, or
// anything else), sent by an in-process computer that then closes its sending side. The registry
// holds two paired devices and one without an identifier; the wrist's settings answer at once. The
// computer gets at most one error code, and the connection is closed exactly once.
#include <tessovar/handle_connection.h>
#include <tessovar/protocol.h>

#include <Brevock/service.h>
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>
#include <Tellis/testing.h>

#include <xpc/service.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/host/host_client.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>

using platform::Value;

namespace {

struct World {
    World() {
        using FarloRegistry::DeviceRecord;
        DeviceRecord a{"WATCH-A", "6F1D2C3B-4A59-4E6F-8A7B-1C2D3E4F5A6B", true, true, {}};
        a.properties[FarloRegistry::FRDevicePropertyUDID] = Value("UDID-A");
        a.properties[FarloRegistry::FRDevicePropertySerialNumber] = Value("SER-A");
        DeviceRecord b{"WATCH-B", "", false, false, {}};
        (void)FarloRegistry::updateRegistry([&](std::vector<DeviceRecord> &records) -> platform::Status {
            records = {a, b};
            return {};
        });
        pair.about(tellis::testing::Pair::Side::Phone, "answer",
                   Value::dictionary({{"BatteryIsCharging", true}, {"BatteryCurrentCapacity", 50}}));
        checkIn = *Brevock::ServiceCheckIn::checkIn(tessovar::kServiceName, &tessovar::handle_connection);
    }
    testing_support::DeviceEnvironment env;
    tellis::testing::Pair pair;
    std::shared_ptr<Brevock::ServiceCheckIn> checkIn;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *world = new World;
    (void)world;
    const uint64_t closedBefore = Brevock::BrevockConnection::closedCount();
    auto client = testing_host::HostClient::inProcess(tessovar::kServiceName);
    if (!client.ok())
        std::abort();
    platform::Data frame{static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                         static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    frame.insert(frame.end(), data, data + size);
    client->sendRaw(frame);
    ::shutdown(client->socket(), SHUT_WR);
    size_t errors = 0;
    for (const Value &answer : client->readUntilClosed())
        errors += answer.contains(tessovar::kErrorKey) ? 1 : 0;
    if (errors > 1)
        std::abort(); // more than one error code on one connection
    if (!testing_support::eventually([] { return platform::xpc::Service::transactionCount() == 0; }) ||
        Brevock::BrevockConnection::closedCount() != closedBefore + 1)
        std::abort(); // the connection was not closed exactly once
    return 0;
}
