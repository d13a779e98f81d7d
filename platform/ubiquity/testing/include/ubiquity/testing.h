// Test seams of the older document-sync service (library ubiquity_testing): the module installed
// into or removed from the test's device root, the counts reset.
//
// Invariants: reset() zeroes the counts; including this header registers it once.
#pragma once

#include <string>

namespace ubiquity::testkit {

void reset();
// Copies the built module to its device path in the current device root.
void installModule();
void removeModule();
// The host path of the built module.
std::string builtModule();

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace ubiquity::testkit
