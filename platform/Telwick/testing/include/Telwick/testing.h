// Test seams of the telephony stand-in (library Telwick_testing; programs never link it): refused
// calls, the dump behaviour, and the connections still open.
//
// Invariants: reset() clears every refusal and drops the dumps still waiting for their delay (so a
// test's dump never lands in the next test's device root); it is registered with the test
// environment. The dump behaviour lives in the device state file, so it reaches other processes
// too; the refusals are this process's.
#pragma once

#include <foundation/result.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace Telwick::testkit {

void reset();

enum class Call { ServerConnection, MobileEquipmentInfo, BasebandDump };
// The next `count` calls of `call` are refused: no connection, or kTelwickErrorRefused.
void failCalls(Call call, int count = 1);

// Writes the dump behaviour ("Normal", "Never" or "Refuse") and, when given, the delay in seconds
// into the device state file.
platform::Status setDumpBehaviour(std::string_view behaviour,
                                  std::optional<double> delaySeconds = std::nullopt);

// Connections made in this process and not yet released.
size_t openConnections();

} // namespace Telwick::testkit
