// Device management's profile connection: whether the key-rolling daemon may destroy the old key
// bag, and its report after each key-bag change.
//
// Invariants: answers are read from the device's state file ("/var/db/device/state.plist") at the
// call; without a usable answer the roll may proceed. Every call is counted there.
#pragma once

#include <foundation/result.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Tamsk {

// Posted by the device side when the roll may proceed again.
inline constexpr const char *kTamskTrevadNotification = "com.corvane.tamsk.trevad";

class TamskProfileConnection {
public:
    static std::shared_ptr<TamskProfileConnection> sharedConnection();

    // True when the roll may proceed.
    bool shouldDestroyOldKeybag() const;
    void notifyKeybagUpdated() const;
};

namespace control {
// Holds the roll off (false) or lets it proceed (true, announced with kTamskTrevadNotification).
platform::Status setShouldDestroyOldKeybag(bool allowed);
// Calls made so far, by operation name ("shouldDestroyOldKeybag", "notifyKeybagUpdated").
std::map<std::string, int64_t> callCounts();
} // namespace control

} // namespace Tamsk
