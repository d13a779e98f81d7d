// The crash-report support library: where it lies on the device, what its report writer is called,
// and opening it so that no file but the device's own can be loaded in its place.
//
// Invariants: the library is opened only as a regular file (no link followed) owned by the owner of
// the device root and writable by neither group nor others; anything else is refused with a reason,
// loading nothing. The handle lives for the process (the caller never closes it).
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char *kFaultledgerSupportPath =
    "/System/Library/PrivateFrameworks/FaultledgerSupport.framework/FaultledgerSupport";
inline constexpr const char *kWriteFrostframeReportSymbol = "WriteFrostframeReport";

// The report writer: writes one new stack-snapshot report into the system crash-log folder; 0 when
// it did.
using WriteFrostframeReportFunction = int (*)(const char *reason, uint32_t code, uint64_t flags);

// A dlopen handle of the library at the device path (lazy binding), or null with `why` set.
void *FLSOpenSupportLibrary(const std::string &devicePath, std::string *why);
