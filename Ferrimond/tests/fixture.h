// The in-process fixture: both ends on tellis::testing::Pair in one device root (the phone files into
// a folder of its own), the crash mover and tasking agent stand-ins on named sockets, the wrist's
// device facts, and every Ferrimond log level captured.
#pragma once

#include "fixtures/report.h"

#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>
#include <Ferrimond/proxied_device.h>
#include <Ferrimond/proxying_device.h>

#include <LogAgents/crash_mover.h>
#include <LogAgents/standin_script.h>
#include <LogAgents/tasking_agent.h>

#include <Tellis/testing.h>

#include <foundation/plist.h>
#include <foundation/process.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace ferrimond_test {

using platform::Value;
using Side = tellis::testing::Pair::Side;

inline const std::string kWristKey = "WRISTKEY0001";
inline const std::string kCrashFolder = "/var/mobile/Library/Logs/Faultledger";
inline const std::string kPhoneRoot = "/phone/Faultledger";
inline const std::string kPhoneDeviceFolder = kPhoneRoot + "/ProxiedDevice-" + kWristKey;

inline std::string plistText(const Value &value) {
    auto bytes = platform::plist::write(value, platform::plist::Format::XML);
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A plain service on one side standing in for the other end: records what arrives, sends as it is told.
class Peer : public tellis::TellisServiceDelegate {
public:
    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &, const Value &message,
                         const std::string &, const tellis::TellisMessageContext &) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    void incomingResource(tellis::TellisService &, const tellis::TellisAccount &, const std::string &path,
                          const Value &metadata, const std::string &,
                          const tellis::TellisMessageContext &) override {
        std::lock_guard lock(mutex_);
        files_.push_back(Value::dictionary({{"path", path}, {"metadata", metadata}}));
    }
    std::vector<Value> messages(const std::string &type = {}) {
        std::lock_guard lock(mutex_);
        std::vector<Value> out;
        for (const auto &m : messages_)
            if (type.empty() || m[ferrimond::kMessageType].textOr() == type)
                out.push_back(m);
        return out;
    }
    std::vector<Value> files() {
        std::lock_guard lock(mutex_);
        return files_;
    }
    void send(const Value &message) {
        std::string id;
        platform::Error error;
        ASSERT_TRUE(service->sendMessage(message, {tellis::TellisDefaultPairedDevice}, 200,
                                         Value::dictionary(), &id, &error))
            << error.description();
    }
    std::shared_ptr<tellis::TellisService> service;

private:
    std::mutex mutex_;
    std::vector<Value> messages_;
    std::vector<Value> files_;
};

class FerrimondTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records go to the system log only, once each.
        ferrimond::setLogThresholds(-1, 7);
        setDeviceFacts(false);
        // This test program is the Ferrimond on both ends: the tasking agent serves it.
        env_.root().writeFile("/etc/xpc/entitlements.plist",
                              plistText(Value::dictionary(
                                  {{std::filesystem::read_symlink("/proc/self/exe").string(),
                                    Value::dictionary({{logagents::kTaskingAgentEntitlement, true}})}})));
        auto mover = logagents::CrashMoverServer::start();
        ASSERT_TRUE(mover.ok());
        mover_ = std::move(*mover);
        auto agent = logagents::TaskingAgentServer::start();
        ASSERT_TRUE(agent.ok());
        agent_ = std::move(*agent);
    }
    void TearDown() override {
        // The log tells what a failed case did.
        if (HasFailure())
            for (const auto &text : logs().texts())
                std::fprintf(stderr, "  log: %s\n", text.c_str());
    }
    void setDeviceFacts(bool internal) {
        env_.root().writeFile("/System/Library/Tessivo/DeviceProperties.plist",
                              plistText(Value::dictionary({{"InverseDeviceID", kWristKey},
                                                           {"UniqueDeviceID", "UDID-WRIST"},
                                                           {"InternalBuild", internal}})));
        env_.root().writeFile(
            platform::process::kSystemVersionPath,
            plistText(Value::dictionary(
                {{"ProductName", "Wrist"}, {"ProductVersion", "1.0"}, {"ProductBuildVersion", "1A1"}})));
    }
    std::shared_ptr<ferrimond::SRXProxiedDevice> wrist() {
        pair_.use(Side::Wrist);
        auto device = ferrimond::SRXProxiedDevice::create();
        pair_.use(Side::Phone);
        return device;
    }
    std::shared_ptr<ferrimond::SRXProxyingDevice> phone() {
        pair_.use(Side::Phone);
        return ferrimond::SRXProxyingDevice::create(kPhoneRoot);
    }
    std::shared_ptr<Peer> peer(Side side) {
        auto p = std::make_shared<Peer>();
        p->service = pair_.service(side, ferrimond::kMessagingService);
        p->service->addDelegate(p, platform::Queue::serial("test.peer"));
        peers_.push_back(p);
        return p;
    }
    static void settle() { testing_support::DeviceEnvironment::runUntilIdle(); }
    // Lets work under way run until `done` holds (a receipt crosses threads the clock does not
    // count, so one idle pass may come before it); never moves time.
    static bool settleUntil(const std::function<bool()> &done) {
        for (int i = 0; i < 200000; ++i) {
            settle();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return done();
    }
    std::string fromWrist() const { return std::string("device:") + tellis::testing::Pair::kWristIdentifier; }
    std::string fromPhone() const { return std::string("device:") + tellis::testing::Pair::kPhoneIdentifier; }
    // Messages the side sent, in order, as the receiving end sees their bodies.
    std::vector<Value> sentOfKind(Side side, const std::string &kind) {
        std::vector<Value> out;
        for (const auto &s : pair_.sends(side))
            if (s["kind"].textOr() == kind)
                out.push_back(s);
        return out;
    }
    bool exists(const std::string &path) { return platform::files::exists(path); }
    testing_support::LogCapture &logs() { return env_.log(); }

    testing_support::DeviceEnvironment env_;
    tellis::testing::Pair pair_;
    std::unique_ptr<logagents::CrashMoverServer> mover_;
    std::unique_ptr<logagents::TaskingAgentServer> agent_;
    std::vector<std::shared_ptr<Peer>> peers_;
};

} // namespace ferrimond_test
