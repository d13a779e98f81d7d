// The crash-report support library's system-version string: "<product name> <version> (<build>)"
// from the system-version dictionary; a missing part reads "(null)", as a format of absent values
// does, and a missing dictionary gives all three so.
#pragma once

#include <string>

std::string GetSystemVersion();
