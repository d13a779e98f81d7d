/*
 * Reads a reply's status object; a missing or empty code stays none and so cannot be success.
 */
#include "VKRServerStatus.h"

namespace Diagnostics {

VKRServerStatus::VKRServerStatus(const platform::Value &dictionary)
    : VKRModel(dictionary), code(VKRNonEmptyText(dictionary, "code")),
      reason(VKRNonEmptyText(dictionary, "reason")) {}

} // namespace Diagnostics
