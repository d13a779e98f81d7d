// EnvironmentTest: a test of the data layer on its test environment, held as the fixture's first
// member: a fresh device root, the clock (real unless the fixture asks for virtual time: most of
// these tests wait on real sockets and threads) and a log capture; when the test ends every
// registered seam is reset, the data layer's among them.
#pragma once

#include <PlumoraData/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace plr_test {

class EnvironmentTest : public ::testing::Test {
protected:
    explicit EnvironmentTest(testing_support::ClockMode clock = testing_support::ClockMode::Real)
        : env_(clock) {}
    testing_support::TempDeviceRoot &root() { return env_.root(); }

    testing_support::DeviceEnvironment env_;
};

} // namespace plr_test
