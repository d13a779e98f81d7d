// The proxy's in-process tests: a device root on the virtual clock, the paired wrist device as two
// messaging engines in this process, the registry as a file of the root, the proxy checked in with
// Brevock here, and computers that reach it through the in-process form.
#pragma once

#include <tessovar/handle_connection.h>
#include <tessovar/protocol.h>

#include <Brevock/service.h>
#include <Brevock/testing.h>
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>
#include <FarloRegistry/registry_file.h>
#include <Tellis/testing.h>

#include <xpc/service.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/host/host_client.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform {
// Values print as their description in failure messages.
inline void PrintTo(const Value &value, std::ostream *out) { *out << value.description(); }
} // namespace platform

namespace tessovar_test {

using FarloRegistry::DeviceRecord;
using platform::Value;
using testing_host::HostClient;

inline const std::string kPairingA = "6F1D2C3B-4A59-4E6F-8A7B-1C2D3E4F5A6B";
inline const std::string kPairingB = "7A2E3D4C-5B6A-4F7E-9B8C-2D3E4F5A6B7C";

// The active paired device A, a second paired device B and C, whose identifier is not readable yet.
inline DeviceRecord deviceA(bool active = true, std::optional<std::string> udid = "UDID-A") {
    DeviceRecord record{"WATCH-A", kPairingA, active, active, {}};
    record.properties[FarloRegistry::FRDevicePropertySerialNumber] = Value("SER-A");
    record.properties[FarloRegistry::FRDevicePropertyName] = Value("Wrist A");
    record.properties[FarloRegistry::FRDevicePropertyTotalStorage] = Value(34359738368LL);
    if (udid)
        record.properties[FarloRegistry::FRDevicePropertyUDID] = Value(*udid);
    return record;
}
inline DeviceRecord deviceB() {
    DeviceRecord record{"WATCH-B", kPairingB, true, false, {}};
    record.properties[FarloRegistry::FRDevicePropertyUDID] = Value("UDID-B");
    record.properties[FarloRegistry::FRDevicePropertySerialNumber] = Value("SER-B");
    return record;
}
inline DeviceRecord deviceC() { return DeviceRecord{"WATCH-C", "", false, false, {}}; }

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        pair_.emplace();
        auto checkIn = Brevock::ServiceCheckIn::checkIn(tessovar::kServiceName, &tessovar::handle_connection);
        ASSERT_TRUE(checkIn.ok()) << checkIn.error().description();
        checkIn_ = *checkIn;
        closedBefore_ = Brevock::BrevockConnection::closedCount();
    }
    void TearDown() override {
        checkIn_.reset();
        pair_.reset();
    }
    // Writes the registry and has the registry of this process read it and announce what changed.
    void registry(std::vector<DeviceRecord> records) {
        ASSERT_TRUE(
            FarloRegistry::updateRegistry([&](std::vector<DeviceRecord> &current) -> platform::Status {
                current = records;
                return {};
            }).ok());
        auto &shared = FarloRegistry::FRPairedDeviceRegistry::sharedInstance();
        shared.getDevices();
        shared.queue()->sync([] {});
        shared.queue()->sync([] {});
    }
    HostClient connect() {
        auto client = HostClient::inProcess(tessovar::kServiceName);
        EXPECT_TRUE(client.ok());
        return std::move(*client);
    }
    // Every answer to one command.
    std::vector<Value> ask(const Value &command) {
        HostClient client = connect();
        EXPECT_EQ(client.send(command), 0);
        return client.readUntilClosed();
    }
    static Value error(const char *code) { return Value::dictionary({{"Error", code}}); }
    static Value getValue(const std::string &udid, const std::string &key) {
        return Value::dictionary(
            {{"Command", "GetValueFromRegistry"}, {"GetValuePellitUDIDKey", udid}, {"GetValueKeyKey", key}});
    }
    // Connections closed since set-up, once every handler is done.
    uint64_t closedSinceSetUp() {
        EXPECT_TRUE(
            testing_support::eventually([] { return platform::xpc::Service::transactionCount() == 0; }));
        return Brevock::BrevockConnection::closedCount() - closedBefore_;
    }

    testing_support::DeviceEnvironment env_;
    std::optional<tellis::testing::Pair> pair_;
    std::shared_ptr<Brevock::ServiceCheckIn> checkIn_;
    uint64_t closedBefore_ = 0;
};

} // namespace tessovar_test
