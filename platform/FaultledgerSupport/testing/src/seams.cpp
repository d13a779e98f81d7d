/*
 * Turns a test's holds and answers into edits of the seam state that the library's calls consult,
 * the hook before the answer.
 */
#include "seams.h"

#include <FaultledgerSupport/testing.h>

#include <testing/seams.h>

namespace FaultledgerSupport::testkit {

namespace {

void hold(seams::Call call, testing_support::Gate *gate) {
    // The hook keeps the bare pointer, so the gate must outlive the hold; null stores an empty
    // function, which lifts it.
    seams::setBefore(call, gate ? std::function<void()>([gate] { gate->pass(); }) : nullptr);
}

} // namespace

void reset() { seams::clear(); }

bool registerSeams() { return testing_support::seams::registerReset("FaultledgerSupport", &reset); }

void holdThermalLevel(testing_support::Gate *gate) { hold(seams::Call::ThermalLevel, gate); }
void holdThermalSensors(testing_support::Gate *gate) { hold(seams::Call::ThermalSensors, gate); }
void holdLogSafely(testing_support::Gate *gate) { hold(seams::Call::LogSafely, gate); }
void holdCarryDevice(testing_support::Gate *gate) { hold(seams::Call::CarryDevice, gate); }

void setThermalLevel(int32_t level) {
    seams::setAnswers([level](seams::Answers &a) { a.thermalLevel = level; });
}

void setThermalSensors(std::optional<std::vector<int64_t>> values) {
    // A none still fills the outer optional, so it counts as a set answer and the state file is
    // not read.
    seams::setAnswers([&values](seams::Answers &a) { a.thermalSensors = std::move(values); });
}

void setCarryDeviceWithStallmonEnabled(bool enabled) {
    seams::setAnswers([enabled](seams::Answers &a) { a.carryDevice = enabled; });
}

} // namespace FaultledgerSupport::testkit
