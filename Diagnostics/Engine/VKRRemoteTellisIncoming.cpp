// The relay's receiving side: messages, files and connection changes from the messaging service.
#include "VKRRemoteTellisDevice.h"

#include "VKRTestOperation.h"

#include <VKRLogging.h>

#include <foundation/files.h>
#include <foundation/path.h>

namespace Diagnostics {

using platform::Value;

// Keeps a received file inside the session folder: a slash, ".." or an embedded null character
// could make the name mean another path. "run.log" passes, "../run.log" and an empty name do not,
// and the limit is 255 bytes.
bool VKRIsAcceptableTellisFileName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The first device marked as default decides alone; when none is marked the answer is false and
// the traffic is dropped.
bool VKRRemoteTellisDevice::fromPairedDevice(const std::string &fromID) const {
    for (const auto &device : service_->devices())
        if (device.isDefaultPairedDevice)
            return device.fromID == fromID;
    return false;
}

void VKRRemoteTellisDevice::incomingMessage(const Value &message, const std::string &fromID,
                                            const tellis::TellisMessageContext &context) {
    const std::string &identifier = context.outgoingResponseIdentifier;
    const Value *session = message.find(kVKRTellisSessionKey);
    if (!message.isDictionary() || !fromPairedDevice(fromID) || !session || session->textOr() != sessionID_) {
        VKRLogf(kVKRLogError, "[Tellis: %@] < Invalid Message: %@", identifier, message.description());
        return;
    }
    // Log messages stop here, before the lanes, so one arriving during a wait cannot be taken for
    // the answer.
    if (message.find("logMessage")) {
        VKRLogf(kVKRLogInfo, "[Tellis Log] < %@", message.description());
        return;
    }
    const std::string name = message[kVKRTellisMessageNameKey].textOr();
    VKRLogf(kVKRLogInfo, "[Tellis: %@] < Message: %@", identifier, name);
    if (name == "unenrollDevice") {
        // Both flags are set before the waits are woken, so a thread that wakes finds the exit
        // already recorded.
        unenrolled = true;
        exited_ = true;
        if (interruptibleState) {
            if (auto test = currentTest())
                test->cancel();
        }
        wakeWaits();
        return;
    }
    // Picking the lane by name keeps a late answer to a display update from ending a test's wait.
    // An offer returns false when the lane does not take the message.
    const bool taken = name == "testCompleted" ? testLane_.offer(message) : messageLane_.offer(message);
    if (!taken)
        VKRLogf(kVKRLogWarning, "[Tellis: %@] < Unexpected Message: %@", identifier, name);
}

std::optional<std::string> VKRRemoteTellisDevice::takeFile(const std::string &path, const std::string &name) {
    if (!VKRIsAcceptableTellisFileName(name))
        return std::nullopt;
    const std::string folder = platform::appendingPathComponent(kVKRTellisTempPath, sessionID_);
    const std::string target = platform::appendingPathComponent(folder, name);
    // The parent folder comes first, since the session folder lies in it. A failure skips the
    // later steps, and `made` carries that error down to the log.
    platform::Status made = platform::files::createPrivateFolder(kVKRTellisTempPath);
    if (made.ok())
        made = platform::files::createPrivateFolder(folder);
    if (made.ok()) {
        (void)platform::files::removeItem(target);
        made = platform::files::moveItem(path, target);
    }
    if (!made.ok()) {
        VKRLogf(kVKRLogError, "[Tellis] Could not keep the received file %@: %@", name,
                made.error().localizedDescription());
        return std::nullopt;
    }
    return target;
}

void VKRRemoteTellisDevice::incomingResource(const std::string &path, const Value &metadata,
                                             const std::string &fromID,
                                             const tellis::TellisMessageContext &context) {
    const std::string &identifier = context.outgoingResponseIdentifier;
    const Value *session = metadata.isDictionary() ? metadata.find(kVKRTellisSessionKey) : nullptr;
    const Value *named = metadata.isDictionary() ? metadata.find("fileName") : nullptr;
    // A text "fileName" wins over the path's last component; without it, "/in/a.log" gives
    // "a.log". The name is still unchecked here: takeFile tests it before building a path from it.
    const std::string name = named && named->isText() ? *named->asText() : platform::lastPathComponent(path);
    if (!fromPairedDevice(fromID) || !session || session->textOr() != sessionID_) {
        VKRLogf(kVKRLogError, "[Tellis: %@] < Invalid File: %@", identifier, name);
        (void)platform::files::removeItem(path);
        return;
    }
    // Offered before it is moved: a file nobody asked for is not kept.
    if (!fileLane_.claim()) {
        VKRLogf(kVKRLogWarning, "[Tellis: %@] < Unrequested File: %@", identifier, name);
        (void)platform::files::removeItem(path);
        return;
    }
    // The lane is claimed from here on, so the request has to be answered on failure too: the fill
    // below passes null when the file was not kept.
    auto kept = takeFile(path, name);
    if (!kept)
        (void)platform::files::removeItem(path);
    VKRLogf(kVKRLogInfo, "[Tellis: %@] < Log File Received: %@", identifier, kept.value_or("(null)"));
    service_->setPreferInfraWiFi(false);
    fileLane_.fill(kept ? Value(*kept) : Value::null());
}

void VKRRemoteTellisDevice::devicesChanged(const std::vector<tellis::TellisDevice> &devices) {
    std::lock_guard lock(connectionMutex_);
    std::string names;
    for (const auto &device : devices)
        names += (names.empty() ? "" : ", ") + device.name + (device.isConnected ? " (connected)" : "");
    VKRLogf(kVKRLogInfo, "[Tellis] - Devices changed: %@", names);
    // Only the first device listed counts, and only if its model matches deviceType_. A report
    // that repeats the known state returns here, so waiters are notified on a change to connected,
    // not on every update.
    if (devices.empty() || !deviceType_ || devices.front().modelIdentifier != *deviceType_ ||
        devices.front().isConnected == connected_)
        return;
    connected_ = devices.front().isConnected;
    if (connected_) {
        VKRLogf(kVKRLogInfo, "[Tellis] - Allowing remote devices to continue");
        connectionChanged_.notifyAll();
    } else {
        VKRLogf(kVKRLogInfo, "[Tellis] - Waiting for remote devices");
    }
}

} // namespace Diagnostics
