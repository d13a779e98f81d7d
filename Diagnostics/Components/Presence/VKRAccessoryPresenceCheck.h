// VKRAccessoryPresenceCheck (3907): waits, one attempt a second for "timeOut" attempts (1 to 3,600),
// until a dock whose model the server lists, or a headset, is connected; a cancelled run stops before
// its next attempt and writes the status it has.
#pragma once

#include "VKRRecordTest.h"

namespace Diagnostics {

class VKRAccessoryPresenceCheck : public VKRRecordTest {
public:
    std::string className() const override { return "VKRAccessoryPresenceCheck"; }
    bool isDeviceDocked();
    bool isHeadsetPluggedIn();

    // The number of attempts "timeOut" asks for, clamped to 1..3,600 (not a number: 1).
    static int64_t attempts(const platform::Value &parameters);

protected:
    void run() override;
};

} // namespace Diagnostics
