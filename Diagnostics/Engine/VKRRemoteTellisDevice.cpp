// The relay's sending side: creation, the waits for the link and for answers, the requests and the
// display operations.
#include "VKRRemoteTellisDevice.h"

#include "VKRTestOperation.h"

#include <VKRLocalizationBundle.h>
#include <VKRLogging.h>

#include <dispatch/queue.h>

#include <foundation/uuid.h>

namespace Diagnostics {

using platform::Value;

namespace {

// The service's calls, on a serial queue of the relay's own (senders block their own threads, never
// this queue), to a device that may be gone.
class RelayDelegate : public tellis::TellisServiceDelegate {
public:
    explicit RelayDelegate(std::weak_ptr<VKRRemoteTellisDevice> device) : device_(std::move(device)) {}
    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &, const Value &message,
                         const std::string &fromID, const tellis::TellisMessageContext &context) override {
        // The strong pointer keeps the device alive until the call returns, even if its last other
        // owner lets go meanwhile.
        if (auto device = device_.lock())
            device->incomingMessage(message, fromID, context);
    }
    void incomingResource(tellis::TellisService &, const tellis::TellisAccount &, const std::string &path,
                          const Value &metadata, const std::string &fromID,
                          const tellis::TellisMessageContext &context) override {
        if (auto device = device_.lock())
            device->incomingResource(path, metadata, fromID, context);
    }
    void devicesChanged(tellis::TellisService &, const std::vector<tellis::TellisDevice> &devices) override {
        if (auto device = device_.lock())
            device->devicesChanged(devices);
    }

private:
    std::weak_ptr<VKRRemoteTellisDevice> device_;
};

// The device as its own display, without the device owning itself.
class RelayDisplay : public VKRDisplay {
public:
    explicit RelayDisplay(std::weak_ptr<VKRRemoteTellisDevice> device) : device_(std::move(device)) {}
    void goToFailure(const std::string &message) override {
        if (auto d = device_.lock())
            d->goToFailure(message);
    }
    void goToWaiting() override {
        if (auto d = device_.lock())
            d->goToWaiting();
    }
    void goToUIUpdate(const Value &data, double progress) override {
        if (auto d = device_.lock())
            d->goToUIUpdate(data, progress);
    }
    void setProgress(double progress) override {
        if (auto d = device_.lock())
            d->setProgress(progress);
    }
    void goToArchived() override {
        if (auto d = device_.lock())
            d->goToArchived();
    }
    void goToUnenroll() override {
        if (auto d = device_.lock())
            d->goToUnenroll();
    }
    void goToExit() override {
        if (auto d = device_.lock())
            d->goToExit();
    }

private:
    std::weak_ptr<VKRRemoteTellisDevice> device_;
};

std::string nameOf(const Value &message) { return message[kVKRTellisMessageNameKey].textOr(); }

} // namespace

// Each object draws a random session identifier, which send() stamps on every message, so devices
// sharing one service can be told apart.
VKRRemoteTellisDevice::VKRRemoteTellisDevice(std::optional<std::string> serialNumber,
                                             std::optional<std::string> deviceType,
                                             std::shared_ptr<tellis::TellisService> service)
    : serial_(std::move(serialNumber)), deviceType_(std::move(deviceType)), service_(std::move(service)),
      sessionID_(platform::UUID::random().uuidString()) {}

// Devices are to be made here and not by the constructor alone, because the display and the
// delegate need a weak pointer to a device that a shared pointer already owns.
std::shared_ptr<VKRRemoteTellisDevice>
VKRRemoteTellisDevice::make(std::optional<std::string> serialNumber, std::optional<std::string> deviceType,
                            std::shared_ptr<tellis::TellisService> service) {
    if (!service) {
        // One service object for every wrist device: each takes only its own session's traffic. It
        // lives as long as the process (its connection's threads outlive static destructors).
        static const auto *shared =
            new std::shared_ptr<tellis::TellisService>(tellis::TellisService::create(kVKRTellisServiceName));
        service = *shared;
    }
    auto device =
        std::make_shared<VKRRemoteTellisDevice>(std::move(serialNumber), std::move(deviceType), service);
    device->setDisplay(std::make_shared<RelayDisplay>(device));
    device->delegate_ = std::make_shared<RelayDelegate>(device);
    // Registered last: calls may arrive from here on, and by then the device has its display and
    // its delegate. The device keeps the delegate so the destructor can name it for removal.
    service->addDelegate(device->delegate_, platform::Queue::serial("com.corvane.Diagnostics.tellis"));
    return device;
}

// The shared service outlives each device, so the delegate is taken off its list here.
VKRRemoteTellisDevice::~VKRRemoteTellisDevice() {
    if (service_ && delegate_)
        service_->removeDelegate(delegate_.get());
}

bool VKRRemoteTellisDevice::isConnected() const {
    std::lock_guard lock(connectionMutex_);
    return connected_;
}

// Ends the back-off and the wait for the link. A request already waiting for its answer in a lane
// goes on waiting.
void VKRRemoteTellisDevice::wakeWaits() {
    VKRDevice::wakeWaits();
    // The count changes under the same mutex the waiters use, so a wake cannot slip in between
    // their check and their sleep.
    std::lock_guard lock(connectionMutex_);
    ++wakeups_;
    connectionChanged_.notifyAll();
}

// Blocks until the link is up, the device has exited or been unenrolled, someone calls
// wakeWaits(), or the time runs out.
bool VKRRemoteTellisDevice::waitForConnection() {
    std::unique_lock lock(connectionMutex_);
    // Remembering the count lets one wake release every current waiter without a flag to reset:
    // with 4 on entry, wakeWaits() makes it 5 and the condition holds. Wakes from before this call
    // do not count.
    const uint64_t wakeups = wakeups_;
    connectionChanged_.waitUntil(lock, platform::Clock::deadlineAfter(kVKRTellisConnectionWait),
                                 [&] { return connected_ || exited_ || unenrolled || wakeups_ != wakeups; });
    // Being woken or unenrolled does not decide the answer; a device that is connected and has not
    // exited still gives true, so an unenrolled one can be sent its last messages.
    return connected_ && !exited_;
}

// The common path of all requests: stamp the session, wait for the link, open a lane, send, and
// wait for the answer. It blocks the calling thread throughout and returns none for each kind of
// failure. Message-lane callers must hold messageSerial_, since a lane has room for one waiter.
std::optional<Value> VKRRemoteTellisDevice::send(const Value &message, Lane lane) {
    if (exited_) {
        VKRLogf(kVKRLogError, "[Tellis] Attempted to send message to exited device");
        return std::nullopt;
    }
    Value stamped = message;
    stamped.set(kVKRTellisSessionKey, sessionID_);
    const std::string name = nameOf(stamped);
    // Waited for before the lane is opened, so the time for the answer does not include the time
    // for the link.
    if (!waitForConnection()) {
        VKRLogf(kVKRLogError, "[Tellis] Gave up waiting for the device to send message %@", name);
        return std::nullopt;
    }
    if (name == "updateUI")
        VKRLogf(kVKRLogInfo, "[Tellis] > Message: %@ - %@", name, stamped["updateUICommand"].textOr());
    else
        VKRLogf(kVKRLogInfo, "[Tellis] > Message: %@", name);
    // Tests have their own lane, so messages such as progress updates can be exchanged while a
    // test is still running.
    VKRRelayLane &answers = lane == Lane::Test ? testLane_ : messageLane_;
    // The filters keep a late answer from filling the wrong slot: a test takes only
    // "testCompleted", and a profile request only an answer with a "profile" entry, not a delayed
    // reply to the wake message. Other messages take whatever comes.
    if (lane == Lane::Test)
        answers.open([](const Value &answer) { return nameOf(answer) == "testCompleted"; });
    else if (name == "profile")
        answers.open([](const Value &answer) { return answer.find("profile") != nullptr; });
    else
        answers.open(nullptr);
    std::string identifier;
    platform::Error error;
    const Value options =
        Value::dictionary({{tellis::TellisSendMessageOptionTimeoutKey, 30.0},
                           {tellis::TellisSendMessageOptionEnforceRemoteTimeoutsKey, true}});
    // The lane is already open at this point, because an answer may arrive before sendMessage()
    // returns.
    if (!service_->sendMessage(stamped, {tellis::TellisDefaultPairedDevice}, 300, options, &identifier,
                               &error)) {
        // Nobody will wait on this slot, so it is closed before a stray answer can fill it.
        answers.close();
        VKRLogf(kVKRLogError, "[Tellis: %@] Failed to send message %@, error: %@", identifier, name,
                error.localizedDescription());
        return std::nullopt;
    }
    VKRLogf(kVKRLogInfo, "[Tellis: %@] Successfully sent message", identifier);
    auto answer = answers.wait(lane == Lane::Test ? kVKRTellisTestWait : kVKRTellisMessageWait);
    if (!answer)
        VKRLogf(kVKRLogError, "[Tellis: %@] Timed out for waiting for message: %@", identifier, name);
    return answer;
}

// One message at a time: the next sender waits here until the earlier one has its answer or has
// given up.
std::optional<Value> VKRRemoteTellisDevice::sendMessage(const Value &message) {
    std::lock_guard serial(messageSerial_);
    return send(message, Lane::Message);
}

// Any answer counts as a sign of life; its content is not looked at.
bool VKRRemoteTellisDevice::pingTellisDevice() {
    return sendMessage(Value::dictionary({{kVKRTellisMessageNameKey, "wakeDevice"}})).has_value();
}

Value VKRRemoteTellisDevice::profile() {
    auto answer = sendMessage(Value::dictionary({{kVKRTellisMessageNameKey, "profile"}}));
    // No answer, no "profile" entry and an entry that is not a dictionary all give the empty
    // dictionary.
    const Value *profile = answer ? answer->find("profile") : nullptr;
    if (!profile || !profile->isDictionary())
        return Value::dictionary();
    Value copy = *profile;
    auto identifier = deviceID();
    // The identifier known on this side replaces whatever the wrist device sent, and is set to
    // null when there is none.
    copy.set("deviceId", identifier ? Value(*identifier) : Value::null());
    return copy;
}

// Does not take messageSerial_, so a long test does not hold up other messages. A missing test
// number is sent as null.
std::optional<Value> VKRRemoteTellisDevice::runTest(const std::optional<int64_t> &testID) {
    return send(Value::dictionary({{kVKRTellisMessageNameKey, "runTest"},
                                   {"testId", testID ? Value(*testID) : Value::null()}}),
                Lane::Test);
}

std::optional<std::string> VKRRemoteTellisDevice::getLogFile(const std::optional<std::string> &fileName) {
    if (!fileName) {
        VKRLogf(kVKRLogError, "[Tellis] - Log file name is empty.");
        return std::nullopt;
    }
    // Held for the whole exchange, which also keeps the file lane to one waiter. send() is called
    // directly because sendMessage() would take this lock again.
    std::lock_guard serial(messageSerial_);
    // Opened before the request goes out, since the file may arrive while send() is still waiting
    // for the message's own answer. That answer is ignored; the file lane decides the outcome.
    fileLane_.open(nullptr);
    (void)send(Value::dictionary({{kVKRTellisMessageNameKey, "sendFile"}, {"fileName", *fileName}}),
               Lane::Message);
    auto file = fileLane_.wait(kVKRTellisFileWait);
    if (!file) {
        VKRLogf(kVKRLogError, "[Tellis] - Timed out waiting for resource file: %@", *fileName);
        return std::nullopt;
    }
    // Only a text counts as the file; an answer of another type gives none.
    return file->isText() ? std::optional<std::string>(*file->asText()) : std::nullopt;
}

// The two keys are set last, so `extra` cannot override them. The call blocks like any other
// message, and a failed display update is logged by send() but not reported to the caller.
void VKRRemoteTellisDevice::updateUI(const char *command, Value extra) {
    extra.set(kVKRTellisMessageNameKey, "updateUI");
    extra.set("updateUICommand", command);
    (void)sendMessage(extra);
}

void VKRRemoteTellisDevice::goToFailure(const std::optional<std::string> &reason) {
    updateUI("goToFailure", Value::dictionary({{"failureReason", reason ? Value(*reason) : Value::null()}}));
}

void VKRRemoteTellisDevice::goToWaiting() { updateUI("goToWaiting"); }

void VKRRemoteTellisDevice::goToUIUpdate(const Value &data, std::optional<double> progress) {
    // Data that is not a dictionary is replaced by an empty one, so the update still goes out.
    Value copy = data.isDictionary() ? data : Value::dictionary();
    // The title is looked up through VKRDownloadedString() on this side, before it is sent.
    if (const Value *title = copy.find("viewTitle"); title && title->isText())
        copy.set("viewTitle", VKRDownloadedString(*title->asText()));
    // No progress is sent as -1.0, while a given value such as 0.25 goes out unchanged.
    updateUI("goToUIUpdate",
             Value::dictionary({{"updateUIData", copy}, {"progressValue", progress ? *progress : -1.0}}));
}

void VKRRemoteTellisDevice::setProgress(std::optional<double> progress) {
    updateUI("setProgress", Value::dictionary({{"progressValue", progress ? *progress : -1.0}}));
}

void VKRRemoteTellisDevice::goToUnenroll() { updateUI("goToUnenroll"); }

// The command on the wire is "goToArchive", without the final d of the method's name.
void VKRRemoteTellisDevice::goToArchived() { updateUI("goToArchive"); }

void VKRRemoteTellisDevice::goToExit() {
    // The message has to go first, because send() refuses everything once exited_ is set. The wake
    // comes last, so that threads waiting for the link find the flag set and give up.
    updateUI("goToExit");
    exited_ = true;
    wakeWaits();
}

} // namespace Diagnostics
