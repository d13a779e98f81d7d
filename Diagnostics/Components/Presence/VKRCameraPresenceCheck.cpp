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
constexpr size_t kNoDescriptor = 5;

std::mutex descriptorMutex;
std::optional<size_t> descriptorIndex;

} // namespace

const VKRCameraDescriptor &VKRCameraPresenceCheck::cameraDescriptor() {
    std::lock_guard lock(descriptorMutex);
    if (!descriptorIndex) {
        descriptorIndex = kNoDescriptor;
        for (size_t i = 0; kDescriptors[i].className; ++i) {
            if (registry::Handle service =
                    registry::matchingService(registry::serviceMatching(kDescriptors[i].className))) {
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

std::string VKRCameraPresenceCheck::ispBinary() {
    const VKRCameraDescriptor &descriptor = cameraDescriptor();
    return descriptor.tool ? descriptor.tool : "";
}

bool VKRCameraPresenceCheck::isValidIdentifier(const VKRSubIdentifier &identifier) {
    auto text = VKRIdentifierText(identifier);
    return text == "Front" || text == "Back";
}

bool VKRCameraPresenceCheck::isCuffet() {
    Value deviceClass = Tessivo::deviceProperty("DeviceClass").value_or(Value());
    platform::log::toSystemLog(platform::log::Level::Notice, "Diagnostics",
                               platform::format("deviceClass: %@", deviceClass));
    return deviceClass.textOr() == "Cuffet";
}

Value VKRCameraPresenceCheck::checkPresence(const VKRSubIdentifier &identifier) {
    if (isCuffet())
        return Value(2000);
    hasLunder = Tessivo::deviceProperty("ProductType").value_or(Value()).textOr() == "Halvet7,1";
    cameraPosition = VKRIdentifierText(identifier).value_or("");
    int status = startStreaming();
    if (status == 0) {
        stopStreaming();
        VKRLogf(kVKRLogInfo, "Camera found!\n");
    } else {
        VKRLogf(kVKRLogError, "Error! Unable to power up the Camera!\n");
    }
    return Value(status);
}

int VKRCameraPresenceCheck::startStreaming() {
    std::lock_guard lock(mutex_);
    if (isStreaming)
        return 0;
    if (cameraPosition.empty()) {
        VKRLogf(kVKRLogError, "%@: position was unspecified", std::string("VKRCameraPresenceCheck"));
        return 2120;
    }
    const VKRCameraDescriptor &descriptor = cameraDescriptor();
    if (!descriptor.className) {
        VKRLogf(kVKRLogError, "%@: VKRCameraDevice unable to find capture device!",
                std::string("VKRCameraPresenceCheck"));
        VKRLogf(kVKRLogError, "%@: failed to setup capture device", std::string("VKRCameraPresenceCheck"));
        return 2121;
    }
    isStreaming = true;
    ispVersion = descriptor.generation;
    return 0;
}

bool VKRCameraPresenceCheck::stopStreaming() {
    std::lock_guard lock(mutex_);
    isStreaming = false;
    return true;
}

std::optional<Value> VKRCameraPresenceCheck::serialNumber(const VKRSubIdentifier &identifier) {
    const VKRCameraDescriptor &descriptor = cameraDescriptor();
    if (!descriptor.className)
        return std::nullopt;
    const char *property = VKRIdentifierText(identifier) == "Back" ? "BackCameraModuleSerialNumString"
                                                                   : "FrontCameraModuleSerialNumString";
    auto bytes = VKRComponentUtil::getIOregData(descriptor.className, property, 17, std::nullopt);
    if (!bytes || bytes->empty())
        return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!platform::isValidUTF8(text))
        return std::nullopt;
    return Value(text);
}

} // namespace Diagnostics
