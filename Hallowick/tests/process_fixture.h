// The agent as the platform runs it: a device root on the shared virtual clock with the agent's
// launcher configuration and entitlements, the launcher started, and the push daemon stand-in and
// the browser's client run as programs of their own.
#pragma once

#include "fixture.h"

#include <testing/push/agent_device.h>
#include <testing/push/child_program.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hallowicktest {

using testing_push::AgentDevice;
using testing_push::ChildProgram;
using testing_push::ProgramRun;

class AgentProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AgentDevice::install().ok());
        std::string why;
        ASSERT_TRUE(device_.startLauncher(&why)) << why;
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "launcher log:\n%s\nagent log:\n%s\n", device_.launcherLog().c_str(),
                         env_.root().readFile("/var/log/com.corvane.Hallowick.log").c_str());
    }

    static std::string topic() { return WQXCloudHistoryPushAgent::_pushTopic(); }
    // push-standin with these arguments, to its end.
    static ProgramRun standin(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), AgentDevice::program("push-standin"));
        return testing_push::runProgram(std::move(arguments));
    }
    // hallowick-client with these commands, to its end.
    static ProgramRun client(std::vector<std::string> commands) {
        commands.insert(commands.begin(), AgentDevice::program("hallowick-client"));
        return testing_push::runProgram(std::move(commands));
    }
    static std::string flags(bool unacknowledged, bool acknowledged) {
        return PushNotificationFlags{unacknowledged, acknowledged}.description();
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    AgentDevice device_;
};

} // namespace hallowicktest
