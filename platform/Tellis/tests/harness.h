// The two ways the messaging tests run the same cases: an engine pair in the test's process
// (tellis::testing::Pair), and two tellisd daemons under xpclaunch in two device roots on the shared
// virtual clock, the test process a program on each.
#pragma once

#include "recorder.h"

#include <Tellis/delivery_stats.h>
#include <Tellis/service.h>
#include <Tellis/testing.h>

#include "../src/common/protocol.h"

#include <xpc/connection.h>

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tellis_test {

enum class Side { Phone, Wrist };

inline const char *kService = "com.corvane.private.tinsmel.velomardiagnostics";

inline platform::Value timeoutOptions(double seconds, bool enforce = false) {
    platform::Value o = platform::Value::dictionary({{tellis::TellisSendMessageOptionTimeoutKey, seconds}});
    if (enforce)
        o.set(tellis::TellisSendMessageOptionEnforceRemoteTimeoutsKey, true);
    return o;
}

class Harness {
public:
    virtual ~Harness() = default;
    virtual std::string name() const = 0;
    virtual std::shared_ptr<tellis::TellisService> service(Side side, const std::string &name) = 0;
    // The host folder of the side's device root (files a delegate is given lie under it).
    virtual std::string root(Side side) = 0;
    virtual std::string identifier(Side side) = 0;
    virtual platform::Value fault(Side side, platform::Value request) = 0;
    virtual void unlink() = 0;
    virtual void relink() = 0;
    // Waits until `done` holds; false when it did not come about.
    virtual bool waitFor(const std::function<bool()> &done) = 0;
    // Lets everything under way arrive (exact for the pair; a while for two daemons).
    virtual void settle() = 0;

    // A service on the side with a recording delegate on a queue of its own.
    struct Opened {
        std::shared_ptr<tellis::TellisService> service;
        std::shared_ptr<Recorder> recorder;
    };
    Opened open(Side side, const std::string &serviceName = kService) {
        Opened o{service(side, serviceName), std::make_shared<Recorder>(root(side))};
        o.service->addDelegate(o.recorder, platform::Queue::serial("test.delegate"));
        return o;
    }
    // Sends a message to the default paired device; answers the identifier (empty when refused).
    static std::string sendMessage(const Opened &o, const platform::Value &message, int priority = 200,
                                   const platform::Value &options = platform::Value::dictionary(),
                                   platform::Error *error = nullptr) {
        std::string identifier;
        platform::Error e;
        if (!o.service->sendMessage(message, {tellis::TellisDefaultPairedDevice}, priority, options,
                                    &identifier, &e)) {
            if (error)
                *error = e;
            return {};
        }
        return identifier;
    }
    bool linked() {
        auto s = service(Side::Phone, kService);
        return waitFor([&] {
            auto devices = s->devices();
            return !devices.empty() && devices.front().isConnected;
        });
    }
};

class PairHarness : public Harness {
public:
    std::string name() const override { return "pair"; }
    std::shared_ptr<tellis::TellisService> service(Side side, const std::string &name) override {
        return pair_.service(side == Side::Phone ? Pair::Side::Phone : Pair::Side::Wrist, name);
    }
    std::string root(Side) override { return env_.root().path(); }
    std::string identifier(Side side) override {
        return side == Side::Phone ? Pair::kPhoneIdentifier : Pair::kWristIdentifier;
    }
    platform::Value fault(Side side, platform::Value request) override {
        return pair_.fault(p(side), request);
    }
    void unlink() override { pair_.unlink(); }
    void relink() override { pair_.relink(); }
    bool waitFor(const std::function<bool()> &done) override {
        testing_support::DeviceEnvironment::runUntilIdle();
        return done();
    }
    void settle() override { testing_support::DeviceEnvironment::runUntilIdle(); }
    tellis::testing::Pair &pair() { return pair_; }

private:
    using Pair = tellis::testing::Pair;
    static Pair::Side p(Side side) { return side == Side::Phone ? Pair::Side::Phone : Pair::Side::Wrist; }
    testing_support::DeviceEnvironment env_;
    Pair pair_;
};

// The test process as a program on both devices: its entitlements are written into both roots.
class DaemonHarness : public Harness {
public:
    using Device = testing_support::PairedDevices::Device;

    // `prepare` runs once the roots are paired, before the launchers start (to add programs).
    explicit DaemonHarness(const std::function<void(testing_support::PairedDevices &)> &prepare = nullptr) {
        std::string why;
        EXPECT_TRUE(devices_.pairForMessaging(&why)) << why;
        for (Device d : {Device::Phone, Device::Wrist})
            devices_.entitle(d, testEntitlements());
        if (prepare)
            prepare(devices_);
        devices_.use(Device::Phone);
        EXPECT_TRUE(devices_.startLinked(&why)) << why;
    }
    ~DaemonHarness() override {
        controls_[0].reset();
        controls_[1].reset();
    }
    std::string name() const override { return "daemons"; }
    std::shared_ptr<tellis::TellisService> service(Side side, const std::string &name) override {
        devices_.use(device(side));
        auto s = tellis::TellisService::create(name);
        devices_.use(Device::Phone);
        return s;
    }
    std::string root(Side side) override { return devices_.root(device(side)).path(); }
    std::string identifier(Side side) override {
        return side == Side::Phone ? testing_support::PairedDevices::kPhoneIdentifier
                                   : testing_support::PairedDevices::kWristIdentifier;
    }
    platform::Value fault(Side side, platform::Value request) override {
        platform::xpc::Message message(request);
        message.setString(tellis::protocol::kOp, tellis::protocol::kOpFault);
        platform::xpc::Event reply = control(side)->sendWithReplySync(message);
        return reply.message() ? reply.message()->value()
                               : platform::Value::dictionary({{"error", "no reply"}});
    }
    void unlink() override {
        fault(Side::Phone, platform::Value::dictionary({{"fault", "unlink"}}));
        fault(Side::Wrist, platform::Value::dictionary({{"fault", "unlink"}}));
        auto s = service(Side::Phone, kService);
        EXPECT_TRUE(waitFor([&] {
            auto d = s->devices();
            return d.empty() || !d.front().isConnected;
        }));
    }
    void relink() override {
        fault(Side::Phone, platform::Value::dictionary({{"fault", "relink"}}));
        fault(Side::Wrist, platform::Value::dictionary({{"fault", "relink"}}));
        EXPECT_TRUE(linked());
    }
    // Moves the shared clock on 50 ms at a time, up to 100 seconds, so the dialing side's
    // once-a-second attempts and the daemons' work come round; each step waits for real time, as the
    // daemons are processes of their own.
    bool waitFor(const std::function<bool()> &done) override {
        return testing_support::eventuallyAdvancing(done, 2000);
    }
    // As waitFor, across a daemon's restart: under load a new daemon is slow to start and shake
    // hands, and at waitFor's pace the clock would pass the peer's ten-second hello time-out in one
    // second of real time, so the link could fail again and again; here the clock moves a quarter
    // as fast.
    bool waitAcrossRestart(const std::function<bool()> &done) {
        return testing_support::eventuallyAdvancing(done, 2000, std::chrono::milliseconds(50),
                                                    std::chrono::milliseconds(20));
    }
    void settle() override {
        for (int i = 0; i < 200000; ++i)
            std::this_thread::yield();
    }
    testing_support::PairedDevices &devices() { return devices_; }
    static Device device(Side side) { return side == Side::Phone ? Device::Phone : Device::Wrist; }
    const platform::xpc::ConnectionRef &control(Side side) {
        auto &c = controls_[side == Side::Phone ? 0 : 1];
        if (!c || !c->isValid()) {
            devices_.use(device(side));
            c = platform::xpc::Connection::create(tellis::kTellisDaemonServiceName);
            c->setEventHandler([](const platform::xpc::Event &) {});
            c->resume();
            devices_.use(Device::Phone);
            // Connected now, in the side's root.
            (void)c->sendWithReplySync(platform::xpc::Message(
                platform::Value::dictionary({{tellis::protocol::kOp, tellis::protocol::kOpDevices}})));
        }
        return c;
    }

private:
    static platform::Value testEntitlements() {
        platform::Value::Array services;
        for (const char *s : {kService, "com.corvane.private.tinsmel.ferrimond",
                              "com.corvane.private.tinsmel.maps.proxy", "test.other.service"})
            services.emplace_back(s);
        return platform::Value::dictionary(
            {{tellis::kTellisMessagingEntitlement, platform::Value(services)},
             {tellis::kTellisLocalPairingEntitlement, true},
             {tellis::kFarloSystemSettingsEntitlement, platform::Value::array({"about"})},
             {tellis::kTellisFaultsEntitlement, true},
             {"keychain-access-groups", platform::Value::array({"com.corvane.farlo.pairing"})}});
    }

    testing_support::PairedDevices devices_;
    platform::xpc::ConnectionRef controls_[2];
};

// The table's parameter: which harness a case runs on.
inline std::unique_ptr<Harness> makeHarness(const std::string &kind) {
    if (kind == "pair")
        return std::make_unique<PairHarness>();
    return std::make_unique<DaemonHarness>();
}

} // namespace tellis_test
