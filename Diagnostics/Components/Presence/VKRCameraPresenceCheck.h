// VKRCameraPresenceCheck ("Camera", "Front" or "Back"): the camera counts as present when its preview
// stream reports that it started within 2 s; its module serials come from the registry entry of the
// camera interface the device has (the first generation of the descriptor table in the registry).
#pragma once

#include "VKRBasePresenceCheck.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace Diagnostics {

struct VKRCameraDescriptor {
    const char *className;
    const char *path;
    const char *symbol;
    int32_t generation;
    const char *tool;
};

class VKRCameraPresenceCheck : public VKRBasePresenceCheck {
public:
    bool isValidIdentifier(const VKRSubIdentifier &identifier) override;
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    std::optional<platform::Value> serialNumber(const VKRSubIdentifier &identifier) override;

    int startStreaming();
    bool stopStreaming();
    bool isCuffet();

    // The descriptor row of this device, found once per process (the final empty row when none).
    static const VKRCameraDescriptor &cameraDescriptor();
    static std::string ispBinary();
    // Forgets the descriptor found (tests only).
    static void resetDescriptorForTesting();

    std::string cameraPosition;
    bool hasLunder = false;
    int32_t ispVersion = 0;
    bool isStreaming = false;

private:
    std::mutex mutex_;
};

} // namespace Diagnostics
