// The motion coprocessor's check ("MotionCoprocessor"): a ping of the coprocessor through a driver
// connection (method 4), or the sensor processor's readiness when `spu` is set (nothing sets it).
#pragma once

#include "VKRBasePresenceCheck.h"
#include "VKRPresenceError.h"

#include <dispatch/queue.h>
#include <registry/connection.h>

#include <functional>
#include <memory>

namespace Diagnostics {

inline constexpr int kVKRPresenceNoCoprocessor = 2160;
inline constexpr int kVKRPresenceNoCoprocessorConnection = 2161;
inline constexpr const char *kVKRTilmarServiceClass = "CorvaneTilmarProcessor";

class VKRTilmarPresenceCheck {
public:
    // "tilmar-state" as a 32-bit integer; 1 when it cannot be read.
    int32_t getTilmarState();
    bool pingTilmar(VKRErrorSlot *error);

private:
    registry::Handle service_ = 0;
    registry::Handle connect_ = 0;
};

class VKRSPUPresenceCheck {
public:
    bool ready(VKRErrorSlot *error);
    int setupSPUService(registry::Handle *service, registry::Handle *connect, registry::Handle *notifyPort,
                        registry::Handle *notifyHandle, registry::InterestCallback notifyBlock,
                        VKRErrorSlot *error);
    void teardownSPUService(registry::Handle service, registry::Handle connect, registry::Handle notifyPort,
                            registry::Handle notifyHandle);
};

class VKRTilmarSpuPresenceCheck : public VKRBasePresenceCheck {
public:
    VKRTilmarSpuPresenceCheck() : tilmar(std::make_shared<VKRTilmarPresenceCheck>()) {}
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    bool ping(VKRErrorSlot *error);
    bool isCuffet();

    std::shared_ptr<VKRSPUPresenceCheck> spu;
    std::shared_ptr<VKRTilmarPresenceCheck> tilmar;
};

} // namespace Diagnostics
