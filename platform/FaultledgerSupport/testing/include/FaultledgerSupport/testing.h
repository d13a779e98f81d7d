// Test seams of the crash-report support library's calls (library FaultledgerSupport_testing;
// programs never link it): each call can wait at a Gate before it answers, and its answer can be
// set in place of the device's own.
//
// Invariants: reset() removes every hold and set answer; including this header registers it with
// the test environment (testing/seams.h), so every DeviceEnvironment ends with it. A test opens its
// Gates before teardown, so that an abandoned step still waiting at one can finish.
#pragma once

#include <testing/gate.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace FaultledgerSupport::testkit {

void reset();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

// Each call passes the gate first (null: no hold).
void holdThermalLevel(testing_support::Gate *gate);
void holdThermalSensors(testing_support::Gate *gate);
void holdLogSafely(testing_support::Gate *gate);
void holdCarryDevice(testing_support::Gate *gate);

void setThermalLevel(int32_t level);
// None: the device has no sensors.
void setThermalSensors(std::optional<std::vector<int64_t>> values);
void setCarryDeviceWithStallmonEnabled(bool enabled);

} // namespace FaultledgerSupport::testkit
