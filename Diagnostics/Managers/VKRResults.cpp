/*
 * Writes the three result fields, keeping a key with JSON null where its value is unset.
 */
#include "VKRResults.h"

namespace Diagnostics {

platform::Value VKRResults::dictionary() const {
    return platform::Value::dictionary({{"deviceId", VKRValueOrNull(deviceId)},
                                        {"test", VKRValueOrNull(test)},
                                        {"results", VKRValueOrNull(results)}});
}

} // namespace Diagnostics
