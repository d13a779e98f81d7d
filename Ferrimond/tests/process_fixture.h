// Both ends as programs: a phone and a wrist device root paired for messaging on one shared virtual
// clock, each with its launcher, `Ferrimond` started by the launcher from its real configuration
// (phone "server", wrist "client"), and the wrist's crash mover and tasking agent stand-ins.
#pragma once

#include "fixtures/report.h"

#include <Ferrimond/constants.h>

#include <LogAgents/crash_mover.h>
#include <LogAgents/tasking_agent.h>

#include <foundation/clock.h>
#include <foundation/plist.h>
#include <xpc/connection.h>

#include <testing/eventually.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace ferrimond_process_test {

using platform::Value;
using Device = testing_support::PairedDevices::Device;

inline const std::string kWristKey = "WRISTKEY0001";
inline const std::string kCrashFolder = "/var/mobile/Library/Logs/Faultledger";
inline const std::string kPhoneDeviceFolder = kCrashFolder + "/ProxiedDevice-" + kWristKey;

inline std::string plistText(const Value &value) {
    auto bytes = platform::plist::write(value, platform::plist::Format::XML);
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

inline std::string readHost(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The wrist's crash-report key, beside the facts pairing fills in.
        devices_.root(Device::Wrist)
            .writeFile("/System/Library/Tessivo/DeviceProperties.plist",
                       plistText(Value::dictionary(
                           {{"UniqueDeviceID", testing_support::PairedDevices::kWristIdentifier},
                            {"InverseDeviceID", kWristKey},
                            {"DeviceName", "Wrist"},
                            {"ProductType", "Watch5,2"},
                            {"SerialNumber", "WRISTSERIAL1"},
                            {"InternalBuild", false}})));
        devices_.root(Device::Wrist)
            .writeFile(
                "/System/Library/SystemVersion.plist",
                plistText(Value::dictionary(
                    {{"ProductName", "Wrist"}, {"ProductVersion", "1.0"}, {"ProductBuildVersion", "1A1"}})));
        std::string why;
        ASSERT_TRUE(devices_.pairForMessaging(&why)) << why;
        const Value ferrimond = Value::dictionary(
            {{"com.corvane.private.tellis.messaging", Value::array({ferrimond::kMessagingService})},
             {logagents::kTaskingAgentEntitlement, true}});
        for (Device d : {Device::Phone, Device::Wrist}) {
            entitleProgram(d, testing_support::PairedDevices::program("Ferrimond"), ferrimond);
            install(d, d == Device::Phone ? "phone" : "wrist");
        }
        devices_.addService(
            Device::Wrist, "crash_mover.plist",
            Value::dictionary({{"name", "crash_mover"},
                               {"program", testing_support::PairedDevices::program("crash_mover")},
                               {"services", Value::array({logagents::kCrashMoverService})}}));
        devices_.addService(
            Device::Wrist, "OTATaskingAgent.plist",
            Value::dictionary({{"name", "OTATaskingAgent"},
                               {"program", testing_support::PairedDevices::program("OTATaskingAgent")},
                               {"services", Value::array({logagents::kTaskingAgentService})}}));
    }
    void TearDown() override {
        client_.reset();
        if (HasFailure())
            for (Device d : {Device::Phone, Device::Wrist})
                std::fprintf(stderr, "---- %s launcher:\n%s\n---- its Ferrimond:\n%s\n",
                             d == Device::Phone ? "phone" : "wrist", devices_.launcherLog(d).c_str(),
                             programLog(d).c_str());
    }
    // Adds `entitlements` for the executable at `program` to the device's table.
    void entitleProgram(Device device, const std::string &program, const Value &entitlements) {
        const std::string table = devices_.root(device).hostPath("/etc/xpc/entitlements.plist");
        std::filesystem::create_directories(std::filesystem::path(table).parent_path());
        const std::string text = readHost(table);
        Value entries =
            platform::plist::readValue(platform::Data(text.begin(), text.end())).valueOr(Value::dictionary());
        if (!entries.isDictionary())
            entries = Value::dictionary();
        entries.set(program, entitlements);
        std::ofstream(table, std::ios::binary | std::ios::trunc) << plistText(entries);
        std::filesystem::permissions(table, std::filesystem::perms(0644));
    }
    // The launcher configuration this build made for the device.
    void install(Device device, const std::string &which) {
        const std::string text =
            readHost(std::string(FERRIMOND_LAUNCH_DIR) + "/" + which + "/Ferrimond.plist");
        auto config = platform::plist::readValue(platform::Data(text.begin(), text.end()));
        ASSERT_TRUE(config.ok());
        devices_.addService(device, "Ferrimond.plist", *config);
    }
    // Moves the shared clock on 50 ms for each 2,000 rounds (at most), each step waiting for real
    // time, as the programs are processes of their own, until `done` holds; under 2,000 rounds it
    // only yields that many times.
    bool waitFor(const std::function<bool()> &done, int rounds = 4000000) {
        if (rounds < 2000) {
            for (int i = 0; i < rounds && !done(); ++i)
                std::this_thread::yield();
            return done();
        }
        // 20 ms of real time a step: the programs read and write files for each of their steps, and
        // under a sanitizer that takes them a while.
        return testing_support::eventuallyAdvancing(done, rounds / 2000, std::chrono::milliseconds(50),
                                                    std::chrono::milliseconds(20));
    }
    bool launcherSaid(Device device, const std::string &text) {
        return devices_.launcherLog(device).find(text) != std::string::npos;
    }
    // What the launcher's programs wrote ("/var/log/Ferrimond.log").
    std::string programLog(Device device) { return readHost(host(device, "/var/log/Ferrimond.log")); }
    bool programSaid(Device device, const std::string &text) {
        return programLog(device).find(text) != std::string::npos;
    }
    std::string host(Device device, const std::string &path) { return devices_.root(device).hostPath(path); }
    bool existsOn(Device device, const std::string &path) {
        return std::filesystem::exists(host(device, path));
    }

    // Asks the phone's listener for a transfer; the reply's status lands in the answer (-1 until it
    // came; -200 for an error event). The handler owns it, so a late event finds it alive.
    std::shared_ptr<std::atomic<int64_t>> requestTransfer(int64_t group) {
        auto status = std::make_shared<std::atomic<int64_t>>(-1);
        devices_.use(Device::Phone);
        client_ = platform::xpc::Connection::create(ferrimond::kClientService);
        client_->setEventHandler([](const platform::xpc::Event &) {});
        client_->resume();
        platform::xpc::Message request;
        request.setString("action", "requestLogTransfer");
        request.setInt64("logGroup", group);
        client_->sendWithReply(request, platform::Queue::serial("test.reply"),
                               [status](const platform::xpc::Event &e) {
                                   if (const auto *m = e.message())
                                       *status = m->int64("status").value_or(-100);
                                   else
                                       *status = -200;
                               });
        return status;
    }

    testing_support::PairedDevices devices_;
    platform::xpc::ConnectionRef client_;
};

} // namespace ferrimond_process_test
