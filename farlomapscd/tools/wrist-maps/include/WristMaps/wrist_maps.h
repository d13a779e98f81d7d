// The wrist maps application's end of the companion, following a script (WristMaps/script.h), on
// the wrist root of two paired roots. Each step runs once the one before it has its answer; every
// exchange prints one line, "<name>: <what came> as expected" or "<name>: <what came>, expected
// <what the script says>", and what the phone sends unasked prints "message <TYPE> <tags>". The
// maps-support (Hendrow) end reads what the phone's sync sends ("hendrow <keys>"), so the phone gets
// its receipts, and sends the pins and history items the script writes back. The last line is "wrist-maps: N
// of M as expected".
//
// Invariants: a wait gives up after kWaitLimitSeconds of the platform clock; a send's answer is bounded by
// the connection's reply time-out.
#pragma once

#include <WristMaps/script.h>

#include <foundation/clock.h>

#include <cstdio>
#include <vector>

namespace wristmaps {

inline constexpr double kWaitLimitSeconds = 60;

// 0 when every exchange went as expected, 1 otherwise.
int runScript(const std::vector<Step> &steps, std::FILE *out);

} // namespace wristmaps
