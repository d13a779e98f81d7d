// The older document-sync service ("ubiquity"): its framework is the module "UbiquitySync.so" at
// its device path, whose function `UBStopUbiquityService` stops the service. Callers load the
// function by name; the device may lack the module (it is removable), and then there is none.
//
// Invariants: every lookup and every stop is counted for the process; a stop writes one line
// "ubiquity service stopped" to the system log.
#pragma once

namespace ubiquity {

inline constexpr const char *kUbiquitySyncModulePath =
    "/System/Library/PrivateFrameworks/UbiquitySync.framework/UbiquitySync.so";
inline constexpr const char *kStopFunctionName = "UBStopUbiquityService";

using StopFunction = void (*)();

// Loads the module and finds the stop function; nothing when either is missing (logged).
StopFunction lookUpStopFunction();

int lookUpCount();
int stopCount();

// Called by the module's stop function.
void noteServiceStopped();

} // namespace ubiquity
