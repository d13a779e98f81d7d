// Test seams of the hardware registry (library registry_testing; programs never link it),
// process-wide: property reads that fail, whole-property reads that fail, the tree built again, and
// the count of handles still held.
//
// Invariants: reset() turns every seam off and builds the tree again from the sources; including
// this header registers it once with the test environment, so every DeviceEnvironment ends with it.
#pragma once

#include <registry/registry.h>

#include <string>

namespace registry::testkit {

void reset();

// Reading `key` of entries of `className` ("" every class) answers nothing.
void failProperty(std::string className, std::string key);
// Reading all properties of entries of `className` ("" every class) fails with kError.
void failProperties(std::string className);
// Builds the tree again now (iterators taken before become invalid).
void invalidateIterators();
size_t openHandles();

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace registry::testkit
