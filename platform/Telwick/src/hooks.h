// What tests steer in the telephony stand-in (library-private; Telwick_testing sets it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Telwick::detail {

enum class Call { ServerConnection, MobileEquipmentInfo, BasebandDump };

// The next `count` calls of `call` are refused.
void failCalls(Call call, int count);
// True (and counted) when this call is to be refused.
bool takeFailure(Call call);
void clearFailures();

// Connections made and not yet released, in this process.
size_t openConnections();
void connectionOpened();
void connectionReleased();

// Dumps asked for before this are dropped when their time comes (a test's end).
void cancelPendingDumps();
uint64_t dumpGeneration();

} // namespace Telwick::detail
