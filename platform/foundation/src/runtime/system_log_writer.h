// The system log's writer. Like the platform's log daemon, it takes records from the caller and
// writes them out on its own: lines are gathered and appended in one write per batch, on a
// background thread a little later, when a batch grows large, when the device root changes, at a
// normal exit, and whenever a reader asks (flush).
//
// Invariants:
// - Lines reach the file in the order they were handed over, each batch of whole lines in one
//   append write, so records of other writers never interleave with a line.
// - A batch goes to the system log of the device root it was handed over under, never of a later
//   one; the file is checked (and opened again when removed) when a batch starts.
// - After exit begins, and in a forked child (which has no writer thread), every line is written
//   before the call returns.
#pragma once

#include <string>
#include <string_view>

namespace platform::log::detail {

// Hands one record line over; false when the system log cannot be opened (the line is dropped).
bool appendSystemLogLine(std::string_view line);
// Writes out every line handed over so far.
void flushSystemLogLines();
// Tests: while on, the writer thread writes nothing.
void holdSystemLogWriter(bool on);

} // namespace platform::log::detail
