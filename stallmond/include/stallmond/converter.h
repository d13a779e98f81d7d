// Spool conversion: every ".arhang" file of the spool folder becomes one ".ips" hang report per
// complete block set in the crash-log folder, and is deleted.
//
// Invariants:
// - A file is renamed to "<name>.processing" before it is read, so no two conversions take it.
// - Damage after the file header (a cut header or payload, a bad type, an oversize block) stops the
//   reading; the complete sets read so far are reported. A bad magic gives none.
// - A report is written under a temporary name (never over a file, never through a link, 0644) and
//   renamed without replacing; a report already there is skipped. A failed write keeps the spool
//   file (as ".arhang" again) for the next conversion.
#pragma once

#include <stallmond/describer.h>
#include <stallmond/spool.h>

#include <string>
#include <vector>

namespace stallmond {

// The whole text of one report of a block set.
std::string reportText(const BlockSet &set);

// Converts one spool file (device path); the report paths written.
std::vector<std::string> emitFrostframe(const std::string &devicePath);

// Converts every spool file of the folder (trace points 0x24222205 and 0x24222206 around it).
void convertSpoolFolder();

// Milliseconds per mach unit: 125 × 0.000001 ÷ 3.
inline constexpr double kMsPerTick = 125.0 * 0.000001 / 3.0;

} // namespace stallmond
