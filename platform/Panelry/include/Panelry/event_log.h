// The toolkit's record of what happened on screen that a test or the driver reads back: segues
// performed, presentations refused, alerts shown, URLs opened, accessibility posts. Entries are
// "<kind>: <text>" lines in order of occurrence.
//
// Invariants: appending and reading are thread-safe; clear() empties the record for the next test.
#pragma once

#include <string>
#include <vector>

namespace Panelry::events {

void record(const std::string &kind, const std::string &text);
std::vector<std::string> entries();
// Entries of one kind, without the "<kind>: " prefix.
std::vector<std::string> entriesOf(const std::string &kind);
void clear();

} // namespace Panelry::events
