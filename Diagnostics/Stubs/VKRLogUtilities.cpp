/*
 * Hands out the tests' temporary folder, kVKRTempPath, as a string.
 */
#include "VKRLogUtilities.h"

#include "VKRStubTest.h"

namespace Diagnostics {

std::string VKRLogUtilities::tempPath() { return kVKRTempPath; }

} // namespace Diagnostics
