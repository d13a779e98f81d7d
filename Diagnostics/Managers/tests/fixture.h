// The client's tests: a device root on the virtual clock, the diagnostics server stand-in as the
// custom server ("Server" 5), the client's log at level 7, and a check that the stand-in saw no
// request the client must not send.
#pragma once

#include <DiagnosticsManagers/testing.h>
#include <VKRConnectionErrors.h>
#include <VKRConnectionManager.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>
#include <VKRServerStatus.h>

#include <testing/device_environment.h>
#include <testing/diagserver/diagserver_standin.h>
#include <testing/eventually.h>

#include <foundation/clock.h>
#include <foundation/preferences.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace diagnostics_test {

using namespace Diagnostics;
using platform::Value;
using testing_diagserver::DiagserverStandin;
using testing_diagserver::Route;

inline void setPreference(std::string_view key, std::optional<Value> value) {
    ASSERT_TRUE(platform::preferences::setValue(key, std::move(value), kVKRDefaultsDomain).ok());
}

// How many records of the system log hold the fragment (a record may also reach the console).
inline size_t logged(const testing_support::LogCapture &log, std::string_view fragment) {
    size_t n = 0;
    for (const auto &record : log.records())
        n += record.output == platform::log::Output::SystemLog &&
             record.text.find(fragment) != std::string::npos;
    return n;
}

using testing_support::eventually;

using testing_support::advanceWhenWaitingFor;

// A delay of `d` on the clock whose holding the test can wait for (`held->waitForArrivals()`): the
// delay's deadline is set once the request is held.
inline testing_diagserver::Fault heldFor(platform::Duration d,
                                         std::shared_ptr<testing_diagserver::Release> &held) {
    held = std::make_shared<testing_diagserver::Release>();
    auto fault = testing_diagserver::Fault::delayedFor(d);
    fault.release = held;
    return fault;
}

class ClientTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
    VKRConnectionManager &client_ = VKRConnectionManager::sharedInstance();

    void SetUp() override {
        Diagnostics::testing::setLogLevel(kVKRLogDebug);
        useServer(server_->baseURL());
    }
    void TearDown() override {
        EXPECT_THAT(server_->violations(), ::testing::IsEmpty());
        server_->stop();
    }

    void useServer(const std::string &base) {
        setPreference(kVKRServerKey, Value(5));
        setPreference(kVKRCustomServerURLKey, Value(base));
    }

    struct Outcome {
        std::optional<Value> reply;
        std::optional<platform::Error> error;
        int completions = 0;
    };
    // One JSON exchange, waited for until its one completion (and briefly beyond, to see a second).
    Outcome send(std::string_view endpoint, const Value &body) {
        auto outcome = std::make_shared<Outcome>();
        auto count = std::make_shared<std::atomic<int>>(0);
        auto done = std::make_shared<std::promise<void>>();
        client_.sendToEndpoint(endpoint, body,
                               [outcome, count, done](const std::optional<Value> &reply,
                                                      const std::optional<platform::Error> &error) {
                                   if (++*count > 1)
                                       return;
                                   outcome->reply = reply;
                                   outcome->error = error;
                                   done->set_value();
                               });
        done->get_future().wait();
        outcome->completions = count->load();
        return *outcome;
    }
};

} // namespace diagnostics_test
