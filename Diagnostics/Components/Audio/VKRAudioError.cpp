/*
 * Writes a coded error into a caller's slot and reads the code back, or a default when it is
 * empty.
 */
#include "VKRAudioError.h"

namespace Diagnostics {

bool VKRSetAudioErrorCode(int code, VKRErrorSlot *slot) {
    if (!slot)
        return false;
    *slot = platform::Error::make(kVKRAudioQualityErrorDomain, code, "");
    return true;
}

int VKRAudioErrorCode(const VKRErrorSlot &slot, int otherwise) {
    return slot ? static_cast<int>(slot->code()) : otherwise;
}

} // namespace Diagnostics
