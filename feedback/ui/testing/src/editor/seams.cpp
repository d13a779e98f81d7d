// The editor's test seams, set on its hooks (see PlumoraUIEditor/testing.h).
#include <PlumoraUIEditor/testing.h>

#include "editor/PLREditorTestingHooks.h"

#include <testing/seams.h>

#include <utility>

namespace PlumoraUIEditor::testkit {

void reset() { setPackingGate(nullptr); }

bool registerSeams() { return testing_support::seams::registerReset("PlumoraUIEditor", &reset); }

void setPackingGate(std::function<void()> gate) { detail::setPackingGate(std::move(gate)); }

} // namespace PlumoraUIEditor::testkit
