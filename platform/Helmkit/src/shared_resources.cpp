/*
 * Hands out one fixed folder path as a new string.
 */
#include <Helmkit/shared_resources.h>

namespace Helmkit {

std::string sharedResourcesDirectory() { return kSharedResourcesDirectory; }

} // namespace Helmkit
