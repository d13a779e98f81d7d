// VKRRemoteTellisDevice: a paired wrist device under test. Its serial and type come from the paired
// device registry; its display, profile and tests are relayed as messages over the messaging service
// "com.corvane.private.tinsmel.velomardiagnostics" to the companion on the wrist, each message
// stamped with this run's "TellisSession".
//
// Invariants:
// - Answers reach only the request waiting for them: display updates, the wake and the profile
//   share the message lane, one request at a time; a relayed test waits on its own lane, which
//   takes only "testCompleted"; a file only while "sendFile" waits, with this run's session in its
//   metadata. Anything else is logged and dropped.
// - Only the default paired device's traffic counts, and only with this run's "TellisSession".
// - A send waits for the connection at most 250 s, and no longer than the device stays in the
//   session; after "goToExit" or "unenrollDevice" nothing is sent.
// - Received files land under "/tmp/R3Tellistemp/<TellisSessionID>/" (private folders, no links),
//   under a name of one path component.
#pragma once

#include "VKRDevice.h"
#include "VKRRelayLane.h"

#include <Tellis/service.h>

#include <foundation/clock.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Diagnostics {

inline constexpr const char *kVKRTellisServiceName = "com.corvane.private.tinsmel.velomardiagnostics";
inline constexpr const char *kVKRTellisTempPath = "/tmp/R3Tellistemp";
inline constexpr const char *kVKRTellisSessionKey = "TellisSession";
inline constexpr const char *kVKRTellisMessageNameKey = "messageName";
inline constexpr platform::Duration kVKRTellisMessageWait = std::chrono::seconds(60);
inline constexpr platform::Duration kVKRTellisTestWait = std::chrono::seconds(250);
inline constexpr platform::Duration kVKRTellisFileWait = std::chrono::seconds(250);
inline constexpr platform::Duration kVKRTellisConnectionWait = std::chrono::seconds(250);

class VKRRemoteTellisDevice : public VKRDevice, public std::enable_shared_from_this<VKRRemoteTellisDevice> {
public:
    // A wrist device over `service` (the named service when none is given).
    static std::shared_ptr<VKRRemoteTellisDevice>
    make(std::optional<std::string> serialNumber, std::optional<std::string> deviceType,
         std::shared_ptr<tellis::TellisService> service = nullptr);
    ~VKRRemoteTellisDevice() override;

    std::string className() const override { return "VKRRemoteTellisDevice"; }
    std::optional<std::string> serialNumber() const override { return serial_; }
    const std::optional<std::string> &deviceType() const { return deviceType_; }
    platform::Value profile() override;
    bool pingTellisDevice() override;
    void wakeWaits() override;

    // The "testCompleted" message of a relayed test, or none.
    std::optional<platform::Value> runTest(const std::optional<int64_t> &testID);
    // The local path of a file asked from the wrist device, or none.
    std::optional<std::string> getLogFile(const std::optional<std::string> &fileName);
    // The answer to a message of the message lane, or none.
    std::optional<platform::Value> sendMessage(const platform::Value &message);

    // ---- Display operations, relayed as "updateUI" ----
    void goToFailure(const std::optional<std::string> &reason);
    void goToWaiting();
    void goToUIUpdate(const platform::Value &data, std::optional<double> progress);
    void setProgress(std::optional<double> progress);
    void goToUnenroll();
    void goToArchived();
    void goToExit();

    const std::string &tellisSessionID() const { return sessionID_; }
    bool hasExited() const { return exited_; }
    bool isConnected() const;

    // ---- What the service delivers ----
    void incomingMessage(const platform::Value &message, const std::string &fromID,
                         const tellis::TellisMessageContext &context);
    void incomingResource(const std::string &path, const platform::Value &metadata, const std::string &fromID,
                          const tellis::TellisMessageContext &context);
    void devicesChanged(const std::vector<tellis::TellisDevice> &devices);

    struct Private;
    VKRRemoteTellisDevice(std::optional<std::string> serialNumber, std::optional<std::string> deviceType,
                          std::shared_ptr<tellis::TellisService> service);

private:
    enum class Lane { Message, Test };
    std::optional<platform::Value> send(const platform::Value &message, Lane lane);
    void updateUI(const char *command, platform::Value extra = platform::Value::dictionary());
    bool waitForConnection();
    bool fromPairedDevice(const std::string &fromID) const;
    // Where a received file named `name` goes; none for a name that is no single component.
    std::optional<std::string> takeFile(const std::string &path, const std::string &name);

    std::optional<std::string> serial_;
    std::optional<std::string> deviceType_;
    std::shared_ptr<tellis::TellisService> service_;
    std::shared_ptr<tellis::TellisServiceDelegate> delegate_;
    std::string sessionID_;
    std::atomic<bool> exited_{false};

    std::mutex messageSerial_; // one message-lane request at a time
    VKRRelayLane messageLane_;
    VKRRelayLane testLane_;
    VKRRelayLane fileLane_;

    mutable std::mutex connectionMutex_;
    platform::ClockCondition connectionChanged_;
    bool connected_ = true;
    uint64_t wakeups_ = 0;
};

// Whether a received file's name is one path component a folder may hold.
bool VKRIsAcceptableTellisFileName(const std::string &name);

} // namespace Diagnostics
