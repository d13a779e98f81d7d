// VKRCameraPresenceCheck ("Camera", "Front" or "Back"): the camera counts as present when its preview
// stream reports that it started within 2 s; its module serials come from the registry entry of the
// camera interface the device has (the first generation of the descriptor table in the registry).
#pragma once

#include "VKRBasePresenceCheck.h"

#include <hardware/camera.h>

#include <dispatch/queue.h>
#include <dispatch/semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    VKRCameraPresenceCheck();
    ~VKRCameraPresenceCheck() override;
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

    bool enableMotionDebugMetadata(bool enabled);

    std::string cameraPosition;
    bool hasLunder = false;
    int32_t ispVersion = 0;
    std::atomic<bool> isStreaming{false};
    std::atomic<bool> isPaused{false};
    std::atomic<uint32_t> frameCount{0};

private:
    bool setupCaptureDevice();
    bool setupCaptureStreams();
    bool setupCurrentStream();
    bool setupProcessingQueues();
    void teardownProcessingQueues();
    void startProcessingQueue();
    bool registerForStreamNotifications();
    bool unregisterForStreamNotifications();
    int captureStreamIndex();
    int getIndexForCamera(const std::string &position);
    void releaseDevice();
    // Under the lock: stops a stream that streams and releases the device.
    bool stopLocked();

    std::mutex mutex_;
    hardware::camera::Plugin plugin_;
    std::unique_ptr<hardware::camera::Device> device_;
    std::vector<std::shared_ptr<hardware::camera::Stream>> streams_;
    std::shared_ptr<hardware::camera::Stream> current_;
    std::shared_ptr<hardware::camera::BufferQueue> previewQueue_, stillQueue_;
    std::shared_ptr<platform::Semaphore> dataReady_ = std::make_shared<platform::Semaphore>(0);
    std::shared_ptr<platform::Semaphore> streamStarted_ = std::make_shared<platform::Semaphore>(0);
    platform::QueueRef processingQueue_;
    std::shared_ptr<platform::Semaphore> frameLoopEnded_;
    bool motionDebugMetadata_ = false;
};

} // namespace Diagnostics
