// The engine's tests: a device root on the virtual clock in auto mode, the diagnostics server
// stand-in as the custom server, the phone's facts ("SerialNumber" PHONE-1), a display and a
// network prompt that record what they are told, and a coordinator over the phone alone.
#pragma once

#include <DiagnosticsEngine/testing.h>
#include <DiagnosticsManagers/testing.h>
#include <VKRConnectionManager.h>
#include <VKRCoordinator.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>
#include <VKRStubTestControl.h>
#include <VKRTestManager.h>
#include <VKRTransport.h>

#include <testing/device_environment.h>
#include <testing/diagserver/diagserver_standin.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace engine_test {

using namespace Diagnostics;
using platform::Value;
using testing_diagserver::DiagserverStandin;
using testing_diagserver::Route;

inline constexpr const char *kPhoneSerial = "PHONE-1";
inline constexpr const char *kPhoneID = "D-PHONE";

// What a display and the prompt were told, in order, as short lines ("failure:<text>", "waiting").
class RecordingDisplay : public VKRDisplay, public VKRNetworkPrompt {
public:
    void goToFailure(const std::string &message) override { add("failure:" + message); }
    void goToWaiting() override { add("waiting"); }
    void goToUIUpdate(const Value &data, double) override {
        const auto *action = VKRUITextField(data, kVKRUIActionKey);
        add("ui:" + (action ? *action : std::string()));
    }
    void setProgress(double) override {}
    void goToArchived() override { add("archived"); }
    void goToUnenroll() override { add("unenroll"); }
    void goToExit() override { add("exit"); }
    void showNetworkDisconnect(int type) override { add("disconnect:" + std::to_string(type)); }
    void hideNetworkDisconnect() override { add("reconnect"); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t count(const std::string &call) const {
        auto all = calls();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The client's own transport, holding the clock in auto mode while an exchange is under way: the
// stand-in answers in real time, and without the hold the clock would jump past the client's wait.
class HoldingTransport : public VKRTransport {
public:
    void start(platform::net::URLRequest request, std::string device, Completion completion) override {
        auto hold = std::make_shared<platform::Clock::Hold>();
        inner_->start(
            std::move(request), std::move(device),
            [hold, completion](const platform::Data &body,
                               const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
                               const std::optional<platform::Error> &error) mutable {
                completion(body, response, error);
                hold.reset();
            });
    }
    void cancelAll() override { inner_->cancelAll(); }
    void cancelDevice(const std::string &device) override { inner_->cancelDevice(device); }
    void deliver(std::function<void()> block) override { inner_->deliver(std::move(block)); }

private:
    std::shared_ptr<VKRTransport> inner_ = VKRMakeURLSessionTransport();
};

class EngineTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
    std::shared_ptr<RecordingDisplay> display_ = std::make_shared<RecordingDisplay>();
    std::shared_ptr<VKRDevice> phone_ = std::make_shared<VKRDevice>();
    std::shared_ptr<VKRCoordinator> coordinator_;

    void SetUp() override {
        Diagnostics::testing::setLogLevel(kVKRLogDebug);
        writePhoneFacts();
        ASSERT_TRUE(platform::preferences::setValue(kVKRServerKey, Value(5), kVKRDefaultsDomain).ok());
        ASSERT_TRUE(platform::preferences::setValue(kVKRCustomServerURLKey, Value(server_->baseURL()),
                                                    kVKRDefaultsDomain)
                        .ok());
        server_->setDeviceIdentifier(kPhoneSerial, kPhoneID);
        VKRConnectionManager::sharedInstance().setTransport(std::make_shared<HoldingTransport>());
        coordinator_ = std::make_shared<VKRCoordinator>(VKRDeviceList{phone_});
        coordinator_->setViewController(display_, display_);
        phone_->setDisplay(display_);
    }
    void TearDown() override {
        EXPECT_TRUE(coordinator_->waitForLoops(std::chrono::minutes(10)));
        EXPECT_THAT(server_->violations(), ::testing::IsEmpty());
        server_->stop();
    }

    static void writePhoneFacts() {
        auto facts = Value::dictionary({{"SerialNumber", kPhoneSerial}, {"ProductType", "Phone12,1"}});
        auto bytes = platform::plist::write(facts, platform::plist::Format::XML);
        ASSERT_TRUE(bytes.ok());
        ASSERT_TRUE(platform::files::createFolder("/System/Library/Tessivo").ok());
        ASSERT_TRUE(
            platform::files::writeAtomically("/System/Library/Tessivo/DeviceProperties.plist", *bytes).ok());
    }

    // The phone enrolled and idle, as the start steps leave it.
    void enrolled(int state = kVKRDeviceStateIdle) {
        phone_->setDeviceID(std::string(kPhoneID));
        phone_->state = state;
    }
    // Runs the phone's loop under the script until it returns.
    void runLoop(std::vector<Value> commands) {
        server_->scriptStatus(kPhoneID, std::move(commands));
        coordinator_->runLoopForDevice(phone_);
    }
    // The status values the phone reported, in order.
    std::vector<std::string> reported() const {
        std::vector<std::string> out;
        for (const auto &report : server_->statusReports())
            out.push_back(report.report["clientStatus"].textOr());
        return out;
    }
    static Value command(const char *name, Value extra = Value::dictionary()) {
        extra.set("command", name);
        return extra;
    }
};

} // namespace engine_test
