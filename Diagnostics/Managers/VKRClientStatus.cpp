/*
 * Builds the JSON body of a status report, passing each optional field through VKRValueOrNull so
 * its key is present even when unset.
 */
#include "VKRClientStatus.h"

namespace Diagnostics {

platform::Value VKRClientStatus::dictionary() const {
    return platform::Value::dictionary({{"deviceId", VKRValueOrNull(deviceId)},
                                        {"clientStatus", VKRValueOrNull(clientStatus)},
                                        {"currentTest", VKRValueOrNull(currentTest)},
                                        {"progress", VKRValueOrNull(progress)}});
}

} // namespace Diagnostics
