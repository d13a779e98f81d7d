// Test seams of the simulated device (library hardware_testing; programs never link it): including
// this header registers the simulator's reset (and the registry's) with the test environment, so
// every DeviceEnvironment ends with a device read from its root again, no faults and no counts.
#pragma once

#include <hardware/simulator.h>
#include <registry/testing.h>

#include <string>

namespace hardware::testkit {

void reset();
// Loads a description from a property-list file of the host (a testing/hardware device).
void loadDeviceFile(const std::string &hostPath);

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace hardware::testkit
