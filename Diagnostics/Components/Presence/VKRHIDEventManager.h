// VKRHIDEventManager: the sampling the five sensor checks share. It finds the sensor's HID service by
// usage page and usage, sets its report interval, collects the samples that arrive while the calling
// thread's run loop runs (each delivered through the main operation queue), and keeps a sticky status
// of its own failures (2140 no service, 2141 no event-system client).
//
// Invariants: `samples_` and the registration are guarded by one lock; the client and the service
// are made anew for every sampling and released when unregistering; deliveries still queued when a
// sampling ends are cancelled and not counted.
#pragma once

#include "VKRBasePresenceCheck.h"
#include "VKRSensorData.h"

#include <hardware/hid.h>

#include <dispatch/operation_queue.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Diagnostics {

inline constexpr int kVKRPresenceNoHIDService = 2140;
inline constexpr int kVKRPresenceNoHIDClient = 2141;

class VKRHIDEventManager;
using VKRSampleCallback = std::function<void(VKRHIDEventManager &, const std::shared_ptr<VKRSensorData> &)>;

// One queued delivery of a sample to its target.
class VKRSensorOperation : public platform::Operation {
public:
    VKRSensorOperation(std::shared_ptr<VKRSensorData> data, std::weak_ptr<VKRHIDEventManager> target,
                       VKRSampleCallback callback);
    void main() override;
    const std::shared_ptr<VKRSensorData> &compassData() const { return data_; }

private:
    std::shared_ptr<VKRSensorData> data_;
    std::weak_ptr<VKRHIDEventManager> target_;
    VKRSampleCallback callback_;
};

class VKRHIDEventManager : public VKRBasePresenceCheck,
                           public std::enable_shared_from_this<VKRHIDEventManager> {
public:
    // The subclass's event callback: the sample an event gives, or none for an event to drop.
    using EventCallBack = std::shared_ptr<VKRSensorData> (*)(VKRHIDEventManager &self,
                                                             const hardware::hid::Event &event);

    VKRHIDEventManager(uint32_t usagePage, uint32_t usage, EventCallBack callback);
    ~VKRHIDEventManager() override;

    std::vector<std::shared_ptr<VKRSensorData>> sampleForDuration(float duration, float sampleInterval);
    int registerCallback(VKRSampleCallback callback, std::shared_ptr<VKRHIDEventManager> delegate,
                         platform::OperationQueue *operationQueue, float sampleInterval);
    void unregisterCallback();
    int registerCallbackKestrix(float sampleInterval);
    void unregisterCallbackKestrix();
    std::shared_ptr<hardware::hid::EventSystemClient> getHIDSystem();
    hardware::hid::ServiceRef getPlugin();
    void enqueueCallback(const std::shared_ptr<VKRSensorData> &sample);
    void sampleReadyCallback(const std::shared_ptr<VKRSensorData> &sample);
    int getAndResetStatusCode();
    int statusCode() const;

    // The report interval in microseconds for an interval in seconds.
    static uint32_t reportInterval(float sampleInterval);
    static double timestampSeconds(uint64_t hostTime);

    uint32_t primaryUsagePage() const { return primaryUsagePage_; }
    uint32_t primaryUsage() const { return primaryUsage_; }

protected:
    // Runs the sampling and answers the check's status with its lines.
    platform::Value samplePresence(float interval, const char *foundLine, const char *notFoundLine,
                                   int notFound);

private:
    static void eventTrampoline(void *target, void *refcon, const hardware::hid::Event &event);

    mutable std::mutex mutex_; // the lock of `samples_` and the registration
    std::vector<std::shared_ptr<VKRSensorData>> samples_;
    platform::OperationQueue *operationQueue_ = nullptr;
    VKRSampleCallback registeredCallback_;
    std::shared_ptr<VKRHIDEventManager> registeredDelegate_;
    std::vector<std::weak_ptr<platform::Operation>> queued_;
    std::shared_ptr<hardware::hid::EventSystemClient> client_;
    hardware::hid::ServiceRef plugin_;
    EventCallBack eventCallBack_;
    uint32_t primaryUsagePage_;
    uint32_t primaryUsage_;
    int statusCode_ = 0;
};

} // namespace Diagnostics
