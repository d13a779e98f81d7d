// What the test seams of PlumoraUIEditor_testing (testing/) set: a gate the editor runs on the
// global queue just before it packs the measuring archive (tests hold the editor there). Off unless
// a test sets it.
#pragma once

#include <functional>

namespace PlumoraUIEditor::detail {

// Thread-safe; nullptr: no gate.
void setPackingGate(std::function<void()> gate);
void runPackingGate();

} // namespace PlumoraUIEditor::detail
