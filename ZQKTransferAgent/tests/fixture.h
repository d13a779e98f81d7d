// The agent's libraries in the test's process: a device root on a virtual clock, the stand-in
// serving its token authority and media endpoint, the stream module installed, and a pump that
// runs the main queue until a condition holds, moving time only when the test says so.
#pragma once

#include <testing/blocvault/standin.h>

#include <Varnisk/varnisk.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace zqktest {

class AgentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin_->installIntoDeviceRoot().ok());
        if (installModule_) {
            ASSERT_TRUE(env_.root().installModule("VarniskStreams", kVarniskModulePath));
        }
    }
    // Runs main-queue work until `done` (time moves only for the stand-in's delays).
    bool pumpUntil(const std::function<bool()> &done) {
        for (long i = 0; i < 2000000; ++i) {
            testing_support::DeviceEnvironment::runUntilIdle();
            if (done())
                return true;
            standin_->advanceToNextTokenRelease();
            std::this_thread::yield();
        }
        ADD_FAILURE() << "the condition never held";
        return false;
    }
    void write(const std::string &path, const std::string &bytes) { env_.root().writeFile(path, bytes); }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    std::unique_ptr<testing_blocvault::BlocvaultStandin> standin_ =
        testing_blocvault::BlocvaultStandin::start();
    bool installModule_ = true;
};

} // namespace zqktest
