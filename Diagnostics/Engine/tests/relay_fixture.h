// The wrist relay's tests: the engine's fixture with a phone and wrist pair of messaging engines in
// the test's process, the diagnostics companion on the wrist and a wrist device under test on the
// phone.
#pragma once

#include "fixture.h"

#include <VKRRemoteTellisDevice.h>
#include <VKRRemoteTellisTest.h>

#include <Tellis/testing.h>
#include <WristPeer/diagnostics_companion.h>

namespace engine_test {

inline constexpr const char *kWristSerial = "WRIST-1";
inline constexpr const char *kWristID = "D-WRIST";

class RelayTest : public EngineTest {
protected:
    using Side = tellis::testing::Pair::Side;
    tellis::testing::Pair pair_;
    std::shared_ptr<wrist::DiagnosticsCompanion> companion_;
    std::shared_ptr<VKRRemoteTellisDevice> wrist_;
    // The phone's one service object, which every wrist device under test shares.
    std::shared_ptr<tellis::TellisService> phoneService_;

    void SetUp() override {
        EngineTest::SetUp();
        server_->setDeviceIdentifier(kWristSerial, kWristID);
    }
    void TearDown() override {
        EngineTest::TearDown();
        wrist_.reset();
        companion_.reset();
        phoneService_.reset();
    }
    // The companion with its behaviour, and the device that relays to it.
    void start(Value behaviour = Value::dictionary()) {
        phoneService_ = pair_.service(Side::Phone, kVKRTellisServiceName);
        companion_ = wrist::DiagnosticsCompanion::start(
            pair_.service(Side::Wrist, wrist::kDiagnosticsServiceName), std::move(behaviour));
        wrist_ = VKRRemoteTellisDevice::make(std::string(kWristSerial), wristModel(), phoneService_);
    }
    std::string wristModel() {
        auto devices = phoneService_->devices();
        return devices.empty() ? std::string() : devices.front().modelIdentifier;
    }
    // The names (and display commands) of what the companion got.
    std::vector<std::string> received() const {
        std::vector<std::string> names;
        for (const auto &message : companion_->records()) {
            const std::string command = message["updateUICommand"].textOr();
            names.push_back(message["messageName"].textOr() + (command.empty() ? "" : ":" + command));
        }
        return names;
    }
    static Value answers(const char *name, const char *mode, double seconds = 0) {
        return Value::dictionary(
            {{"answers",
              Value::dictionary({{name, Value::dictionary({{"mode", mode}, {"seconds", seconds}})}})}});
    }
};

} // namespace engine_test
