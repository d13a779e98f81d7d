/*
 * Decides whether a camera works by starting its capture stream and stopping it again, and reads
 * module serial numbers from the registry. cameraDescriptor picks the plugin for the hardware
 * generation; startStreaming loads it, finds the stream for the position, connects queues and
 * notifications, starts it and waits for the started event. Each step relies on the ones before it
 * and has its own status, 2120 to 2128. Meanwhile a frame loop drains the preview queue, and
 * stopLocked ends that loop before the device and plugin go away.
 */
#include "VKRCameraPresenceCheck.h"

#include "VKRComponentUtil.h"

#include <VKRLogging.h>

#include <Tessivo/device_property.h>
#include <foundation/format.h>
#include <foundation/log.h>
#include <foundation/text.h>

#include <atomic>

namespace Diagnostics {

using platform::Value;

namespace {

// Searched from the top, so the first registered class wins. The row of nulls ends the search and
// also serves as the "no camera interface" answer.
constexpr VKRCameraDescriptor kDescriptors[] = {
    {"CameraInterfaceGen1", "/System/Library/Camera/Gen1.so", "CameraCreateDeviceGen1", 1,
     "/usr/libexec/camtool1"},
    {"CameraInterfaceGen2", "/System/Library/Camera/Gen2.so", "CameraCreateDeviceGen2", 2,
     "/usr/libexec/camtool2"},
    {"CameraInterfaceGen3", "/System/Library/Camera/Gen3.so", "CameraCreateDeviceGen3", 3,
     "/usr/libexec/camtool3"},
    {"CameraInterfaceGen4", "/System/Library/Camera/Gen4.so", "CameraCreateDeviceGen4", 4,
     "/usr/libexec/camtool4"},
    {"CameraInterfaceGen5", "/System/Library/Camera/Gen5.so", "CameraCreateDeviceGen5", 5,
     "/usr/libexec/camtool5"},
    {nullptr, nullptr, nullptr, 0, nullptr},
};
// The index of the null row: it has to change whenever a generation is added or removed.
constexpr size_t kNoDescriptor = 5;

std::mutex descriptorMutex;
std::optional<size_t> descriptorIndex;

} // namespace

const VKRCameraDescriptor &VKRCameraPresenceCheck::cameraDescriptor() {
    std::lock_guard lock(descriptorMutex);
    if (!descriptorIndex) {
        // Set before the search, so a miss is remembered too: later calls return the null row
        // without asking the registry again.
        descriptorIndex = kNoDescriptor;
        for (size_t i = 0; kDescriptors[i].className; ++i) {
            if (registry::Handle service =
                    registry::matchingService(registry::serviceMatching(kDescriptors[i].className))) {
                // Only the existence of the service matters, so its handle is released at once.
                registry::release(service);
                descriptorIndex = i;
                break;
            }
        }
    }
    return kDescriptors[*descriptorIndex];
}

void VKRCameraPresenceCheck::resetDescriptorForTesting() {
    std::lock_guard lock(descriptorMutex);
    descriptorIndex.reset();
}

// Empty when no known camera interface is registered.
std::string VKRCameraPresenceCheck::ispBinary() {
    const VKRCameraDescriptor &descriptor = cameraDescriptor();
    return descriptor.tool ? descriptor.tool : "";
}

bool VKRCameraPresenceCheck::isValidIdentifier(const VKRSubIdentifier &identifier) {
    auto text = VKRIdentifierText(identifier);
    // A missing or non-text identifier gives none, which equals neither name, so it is refused.
    return text == "Front" || text == "Back";
}

bool VKRCameraPresenceCheck::isCuffet() {
    Value deviceClass = Tessivo::deviceProperty("DeviceClass").value_or(Value());
    platform::log::toSystemLog(platform::log::Level::Notice, "Diagnostics",
                               platform::format("deviceClass: %@", deviceClass));
    return deviceClass.textOr() == "Cuffet";
}

Value VKRCameraPresenceCheck::checkPresence(const VKRSubIdentifier &identifier) {
    // This device class is answered before any camera code is loaded.
    if (isCuffet())
        return Value(2000);
    // startStreaming and its steps read both this flag and the position, so they are set first.
    // Without a text identifier the position is empty and the status becomes 2120.
    hasLunder = Tessivo::deviceProperty("ProductType").value_or(Value()).textOr() == "Halvet7,1";
    cameraPosition = VKRIdentifierText(identifier).value_or("");
    int status = startStreaming();
    if (status == 0) {
        // Only the successful case stops here; on failure startStreaming has already cleaned up.
        stopStreaming();
        VKRLogf(kVKRLogInfo, "Camera found!\n");
    } else {
        VKRLogf(kVKRLogError, "Error! Unable to power up the Camera!\n");
    }
    return Value(status);
}

VKRCameraPresenceCheck::VKRCameraPresenceCheck() = default;

VKRCameraPresenceCheck::~VKRCameraPresenceCheck() {
    // Destroying a check that is still streaming ends its frame loop first, because the loop uses
    // the check's members.
    std::lock_guard lock(mutex_);
    stopLocked();
}

namespace {

constexpr const char *kSelf = "VKRCameraPresenceCheck";

} // namespace

bool VKRCameraPresenceCheck::setupCaptureDevice() {
    // A device that is already open is kept, and the plugin is not loaded a second time.
    if (device_)
        return true;
    const VKRCameraDescriptor &descriptor = cameraDescriptor();
    if (!descriptor.className) {
        VKRLogf(kVKRLogError, "%@: VKRCameraDevice unable to find capture device!", std::string(kSelf));
        return false;
    }
    VKRLogf(kVKRLogInfo, "descriptor->path: %s  symbol: %s", descriptor.path, descriptor.symbol);
    auto plugin = hardware::camera::loadPlugin(descriptor.path, descriptor.symbol);
    if (!plugin) {
        std::string why = plugin.error().localizedDescription();
        if (why == "symbol")
            VKRLogf(kVKRLogError, "%@: VKRCameraDevice unable to load the isp symbols", std::string(kSelf));
        else
            VKRLogf(kVKRLogError, "%@: VKRCameraDevice unable to open the isp plugin. %s", std::string(kSelf),
                    why.c_str());
        return false;
    }
    plugin_ = *plugin;
    hardware::camera::Device *device = nullptr;
    int error = plugin_.create(nullptr, 0, &device);
    if (error != 0 || !device) {
        // A device may come back together with an error. It is deleted before the plugin is
        // closed, since its code may live in the plugin.
        delete device;
        plugin_.close();
        VKRLogf(kVKRLogError, "%@: VKRCameraDevice unable to create the TamselCaptureDevice, err code: %d",
                std::string(kSelf), error);
        return false;
    }
    device_.reset(device);
    ispVersion = descriptor.generation;
    return true;
}

bool VKRCameraPresenceCheck::setupCaptureStreams() {
    // Cleared first, so a failed copy leaves no streams from an earlier start.
    streams_.clear();
    auto streams = device_->streams();
    if (!streams) {
        VKRLogf(kVKRLogError, "%@: Failed to copy the stream array!", std::string(kSelf));
        return false;
    }
    streams_ = *streams;
    return true;
}

int VKRCameraPresenceCheck::getIndexForCamera(const std::string &position) {
    for (size_t i = 0; i < streams_.size(); ++i) {
        auto type = streams_[i]->portType();
        if (!type) {
            VKRLogf(kVKRLogError, "%@: VKRCameraDevice unable to read the port types", std::string(kSelf));
            // One unreadable port type ends the search with -1, even if a later stream would
            // match.
            break;
        }
        if ((position == "Back" && *type == "PortTypeBack") ||
            (position == "Front" && *type == "PortTypeFront"))
            return static_cast<int>(i);
    }
    // With streams of type front and back in that order, "Back" gives 1 and "Front" gives 0; any
    // other position gives -1.
    return -1;
}

int VKRCameraPresenceCheck::captureStreamIndex() { return getIndexForCamera(cameraPosition); }

bool VKRCameraPresenceCheck::setupProcessingQueues() {
    int index = captureStreamIndex();
    if (index < 0)
        return false;
    // The later steps work on this stream, so the queues have to be set up before properties,
    // notifications and the start.
    current_ = streams_[static_cast<size_t>(index)];
    previewQueue_ = current_->bufferQueue();
    stillQueue_ = current_->stillImageBufferQueue();
    if (!previewQueue_ || !stillQueue_)
        return false;
    // The trigger holds its own reference to the semaphore and does not touch the check.
    auto ready = dataReady_;
    return previewQueue_->installTrigger([ready] { ready->signal(); });
}

bool VKRCameraPresenceCheck::setupCurrentStream() {
    if (captureStreamIndex() < 0)
        return false;
    // Only the back camera of a product with the flag needs the two properties; for the others
    // this step succeeds without doing anything.
    if (!hasLunder || cameraPosition != "Back")
        return true;
    if (int error = current_->setProperty("LunderMode", Value("Lock")); error != 0) {
        VKRLogf(kVKRLogError, "%@: Failed to set the LunderMode! %x", std::string(kSelf),
                static_cast<unsigned>(error));
        return false;
    }
    if (int error = current_->setProperty("MotionDataFromISP", Value(motionDebugMetadata_)); error != 0) {
        VKRLogf(kVKRLogError, "%@: Failed to set the MotionDataDebug! %x", std::string(kSelf),
                static_cast<unsigned>(error));
        return false;
    }
    return true;
}

bool VKRCameraPresenceCheck::registerForStreamNotifications() {
    auto started = streamStarted_;
    bool all = current_->addListener(hardware::camera::Notification::Discontinuity, [] {});
    // The call stands before "&& all", so each listener is added even when an earlier one failed;
    // the other order would skip it.
    all = current_->addListener(hardware::camera::Notification::StreamStarted, [started] {
        started->signal();
    }) && all;
    all = current_->addListener(hardware::camera::Notification::StreamStopped, [] {}) && all;
    return all;
}

bool VKRCameraPresenceCheck::unregisterForStreamNotifications() {
    // No stream was chosen if the start failed early, and then there is nothing to remove.
    if (!current_)
        return true;
    for (auto which :
         {hardware::camera::Notification::Discontinuity, hardware::camera::Notification::StreamStarted,
          hardware::camera::Notification::StreamStopped})
        current_->removeListener(which);
    return true;
}

void VKRCameraPresenceCheck::startProcessingQueue() {
    if (!processingQueue_)
        processingQueue_ = platform::Queue::concurrent("VKRCameraDevice_ProcessingQueue");
    // A new semaphore for each loop: teardownProcessingQueues waits on it to learn that this loop
    // has ended.
    auto ended = std::make_shared<platform::Semaphore>(0);
    frameLoopEnded_ = ended;
    auto ready = dataReady_;
    auto preview = previewQueue_;
    processingQueue_->async([this, ready, preview, ended] {
        for (;;) {
            ready->wait(std::chrono::seconds(5));
            // Checked after every wake, by signal or timeout. isStreaming must be true before the
            // loop is started, or it would end at its first wake.
            if (!isStreaming)
                break;
            // One wake may stand for several frames, so the queue is emptied each time.
            while (preview->dequeue())
                ++frameCount; // no layer is ever attached to show them on
        }
        ended->signal();
    });
}

void VKRCameraPresenceCheck::teardownProcessingQueues() {
    if (previewQueue_)
        previewQueue_->removeTrigger();
    // Wakes the loop at once instead of after up to five seconds. isStreaming must already be
    // false, or the loop would go back to waiting and the wait below would not return.
    dataReady_->signal();
    // The frame loop reaches into this check: it has ended before the stop returns.
    if (frameLoopEnded_) {
        frameLoopEnded_->wait();
        frameLoopEnded_.reset();
    }
}

// Streams and queues are dropped before the device, and the device before the plugin is closed, so
// nothing from the plugin is still held when it is unloaded.
void VKRCameraPresenceCheck::releaseDevice() {
    current_.reset();
    streams_.clear();
    previewQueue_.reset();
    stillQueue_.reset();
    device_.reset();
    plugin_.close();
}

// The caller holds mutex_. Works after a start that failed at any step, because each part skips
// what was never set up. The result reflects only the stream's own stop; the cleanup goes ahead
// even when that fails.
bool VKRCameraPresenceCheck::stopLocked() {
    int error = 0;
    if (isStreaming && current_)
        error = current_->stop();
    // Cleared before the queues are torn down, as this is what lets the frame loop leave.
    isStreaming = false;
    teardownProcessingQueues();
    unregisterForStreamNotifications();
    releaseDevice();
    return error == 0;
}

int VKRCameraPresenceCheck::startStreaming() {
    int status = 0;
    {
        std::lock_guard lock(mutex_);
        // A second start while streaming reports success and leaves the running stream alone.
        if (isStreaming)
            return 0;
        if (cameraPosition.empty()) {
            VKRLogf(kVKRLogError, "%@: position was unspecified", std::string(kSelf));
            status = 2120;
        } else if (!setupCaptureDevice()) {
            VKRLogf(kVKRLogError, "%@: failed to setup capture device", std::string(kSelf));
            status = 2121;
        } else if (!setupCaptureStreams()) {
            VKRLogf(kVKRLogError, "%@: failed to setup capture streams", std::string(kSelf));
            status = 2122;
        } else if (captureStreamIndex() < 0) {
            VKRLogf(kVKRLogError, "%@: capture stream index was invalid", std::string(kSelf));
            status = 2123;
        } else if (!setupProcessingQueues()) {
            VKRLogf(kVKRLogError, "%@: failed to setup processing queue", std::string(kSelf));
            status = 2124;
        } else if (!setupCurrentStream()) {
            VKRLogf(kVKRLogError, "%@: failed to setup current stream", std::string(kSelf));
            status = 2125;
        } else if (!registerForStreamNotifications()) {
            VKRLogf(kVKRLogError, "%@: failed to register for notifications", std::string(kSelf));
            status = 2126;
        } else if (int error = current_->start(); error != 0) {
            VKRLogf(kVKRLogError, "%@: unable to start the capture stream. %x", std::string(kSelf),
                    static_cast<unsigned>(error));
            isStreaming = false;
            status = 2127;
        } else {
            // Set before the loop starts, and left true if the started event does not come within
            // two seconds, so that the cleanup for 2128 also stops the stream.
            isStreaming = true;
            isPaused = false;
            startProcessingQueue();
            if (!streamStarted_->wait(std::chrono::seconds(2))) {
                VKRLogf(kVKRLogError, "%@: was unable to start the camera stream", std::string(kSelf));
                status = 2128;
            }
        }
    }
    // Runs after the block has released the lock, because stopStreaming takes it itself.
    if (status != 0)
        stopStreaming();
    return status;
}

bool VKRCameraPresenceCheck::stopStreaming() {
    std::lock_guard lock(mutex_);
    return stopLocked();
}

// Only stores the choice; setupCurrentStream passes it on at the next start with the back camera.
// It is therefore refused while streaming, when it could no longer take effect.
bool VKRCameraPresenceCheck::enableMotionDebugMetadata(bool enabled) {
    std::lock_guard lock(mutex_);
    if (isStreaming || !hasLunder)
        return false;
    motionDebugMetadata_ = enabled;
    return true;
}

std::optional<Value> VKRCameraPresenceCheck::serialNumber(const VKRSubIdentifier &identifier) {
    const VKRCameraDescriptor &descriptor = cameraDescriptor();
    if (!descriptor.className)
        return std::nullopt;
    // Any identifier other than "Back", including none, reads the front module.
    const char *property = VKRIdentifierText(identifier) == "Back" ? "BackCameraModuleSerialNumString"
                                                                   : "FrontCameraModuleSerialNumString";
    auto bytes = VKRComponentUtil::getIOregData(descriptor.className, property, 17, std::nullopt);
    if (!bytes || bytes->empty())
        return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    // Bytes that are not valid text count as no serial number, just like a missing or empty
    // property.
    if (!platform::isValidUTF8(text))
        return std::nullopt;
    return Value(text);
}

} // namespace Diagnostics
