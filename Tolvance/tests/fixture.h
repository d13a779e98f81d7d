// The service's in-process tests: a device root on the virtual clock with the phone's serial, the
// diagnostics server stand-in as the custom server ("Server" 5), the diagnostics log at level 7,
// and helpers for the wrist devices of the paired-device registry and the stored session.
#pragma once

#include <DiagnosticsManagers/testing.h>
#include <VKRConnectionManager.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>
#include <VKRSessionAvailability.h>
#include <VKRTellisSerialNumbers.h>

#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>
#include <Tessivo/facts.h>

#include <testing/device_environment.h>
#include <testing/diagserver/diagserver_standin.h>
#include <testing/eventually.h>

#include <foundation/clock.h>
#include <foundation/preferences.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace tolvance_test {

using namespace Diagnostics;
using platform::Value;
using testing_diagserver::DiagserverStandin;
using testing_diagserver::Route;

inline constexpr const char *kPhone = "F2LPHONE0001";
inline constexpr const char *kWrist = "FHWRIST00042";
inline constexpr const char *kOldWrist = "FHWRIST00007";

inline void setPreference(std::string_view key, std::optional<Value> value) {
    ASSERT_TRUE(platform::preferences::setValue(key, std::move(value), kVKRDefaultsDomain).ok());
}

// The phone's "SerialNumber" fact (none: removed).
inline void setPhoneSerial(std::optional<Value> serial) {
    using Tessivo::facts::File;
    if (serial) {
        ASSERT_TRUE(Tessivo::facts::set(File::DeviceProperties, kVKRDeviceSerialNumberKey, *serial).ok());
    } else {
        (void)Tessivo::facts::remove(File::DeviceProperties, kVKRDeviceSerialNumberKey);
    }
}

// Appends a device to the registry, paired or not, with its serial-number property when given.
inline void addWristDevice(const std::string &identifier, std::optional<Value> serial, bool paired) {
    FarloRegistry::DeviceRecord record;
    record.identifier = identifier;
    record.paired = paired;
    static int pairings = 0;
    if (paired) {
        const std::string number = std::to_string(++pairings);
        record.pairingID = "6F1A0C52-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
    }
    if (serial)
        record.properties[FarloRegistry::FRDevicePropertySerialNumber] = *serial;
    ASSERT_TRUE(FarloRegistry::updateRegistry([&](std::vector<FarloRegistry::DeviceRecord> &records) {
                    records.push_back(record);
                    return platform::Status{};
                }).ok());
}

// Waits, without moving time, until `ready` holds (bounded by passes, not by time).
template <typename Ready> bool eventually(Ready ready, long passes = 50'000'000) {
    for (long pass = 0; pass < passes; ++pass) {
        if (ready())
            return true;
        std::this_thread::yield();
    }
    return ready();
}

using testing_support::advanceWhenWaitingFor;

class TolvanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Diagnostics::testing::setLogLevel(kVKRLogDebug);
        setPreference(kVKRServerKey, Value(5));
        setPreference(kVKRCustomServerURLKey, Value(server_->baseURL()));
        setPhoneSerial(Value(kPhone));
    }
    void TearDown() override {
        EXPECT_THAT(server_->violations(), ::testing::IsEmpty());
        server_->stop();
    }

    // How many records of the system log hold the fragment (a record may also reach the console).
    size_t logged(std::string_view fragment) {
        size_t n = 0;
        for (const auto &record : env_.log().records())
            n += record.output == platform::log::Output::SystemLog &&
                 record.text.find(fragment) != std::string::npos;
        return n;
    }

    testing_support::DeviceEnvironment env_;
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
};

} // namespace tolvance_test
