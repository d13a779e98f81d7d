// Test seams of the bug-form editor (library PlumoraUIEditor_testing; programs never link it): a
// gate the editor runs on the global queue just before it packs the measuring archive, so a test
// can hold it there.
//
// Invariants: reset() removes the gate; including this header registers it once with the test
// environment (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

#include <functional>

namespace PlumoraUIEditor::testkit {

void reset();

// nullptr: no gate.
void setPackingGate(std::function<void()> gate);

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace PlumoraUIEditor::testkit
