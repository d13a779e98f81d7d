// SRXProxiedDevice: jobs, the send loop, retirement, metadata and tasking requests.
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>
#include <Ferrimond/ota_task.h>
#include <Ferrimond/proxied_device.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/path.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <xpc/notify.h>

#include <cstring>

using platform::Value;

namespace ferrimond {

namespace {

// Counts failures in a row, not in total: two failures, a success and another failure leave the
// counter at 1, and the transfer goes on.
constexpr uint32_t kFailureLimit = 3;

// Gives the text before the last slash, without the slash: "/a/b/x.ips" becomes "/a/b". A path
// with no slash, or with its only slash in front, gives an empty string.
std::string parentOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The object must be owned by a shared_ptr before any job starts, because the queued blocks take
// shared_from_this(). A device whose open() fails is dropped and the caller gets null.
std::shared_ptr<SRXProxiedDevice> SRXProxiedDevice::create(WristFolders folders) {
    std::shared_ptr<SRXProxiedDevice> device(new SRXProxiedDevice(std::move(folders)));
    if (!device->open())
        return nullptr;
    return device;
}

// Reloads the pending map saved by storePending, so a receipt that arrives after a restart can
// still be matched to its file. Handlers are registered here, which is before create() calls
// open().
SRXProxiedDevice::SRXProxiedDevice(WristFolders folders)
    : folders_(std::move(folders)), listQueue_(platform::Queue::serial(kListQueueLabel)) {
    platform::preferences::synchronize(kFerrimondDomain);
    if (auto pending = platform::preferences::copyValue("pending", kFerrimondDomain);
        pending && pending->isDictionary()) {
        pending_ = *pending->asDictionary();
        if (!pending_.empty())
            logf(kDebug, "pending logs: %@", *pending);
    }
    registerHandler(kAcceptTasking, [this](const Value &m) { handle_acceptTasking(m); });
    registerHandler(kInitiateLogTransfer, [this](const Value &m) { handle_initiateLogTransfer(m); });
}

SRXProxiedDevice::~SRXProxiedDevice() = default;

// Gives an empty string when the device has no key. The proxying side refuses an empty key, both
// in file metadata and in tasking requests.
std::string SRXProxiedDevice::crashKey() { return metadata_.faultledgerKey().value_or(""); }

// ---- Jobs ----

void SRXProxiedDevice::sendLogs(int64_t group, bool urgently) {
    // Runs at most once for each object and ahead of gathering. The flag is set even if the call
    // then returns because a job is already in progress.
    if (!crashMoverRan_) {
        crashMoverRan_ = true;
        runCrashMoverServiceWithOption(group == kGroupTendwell);
    }
    // A second request is dropped, not queued. The running job keeps its own group and priority.
    if (status() == kStatusInProgress) {
        logf(kWarning, "%s", "log transfer already in progress");
        return;
    }
    logf(kNotice, "starting %s transfer for logGroup %ld", urgently ? "MANUAL" : "background",
         static_cast<long>(group));
    setStatus(kStatusInProgress);
    batchPriority_ = urgently ? kUrgentPriority : kBackgroundPriority;
    setFileTimeout(group == kGroupTendwell ? 1200 : 0);
    // Gathering is only queued here. The send step below goes onto the same serial queue, so it
    // starts after the list has been filled.
    findLogsForLogGroup(group);
    if (group != kGroupDiagnosticsAndUsage && group != kGroupTendwell) {
        // An unknown group is a failed job, not an empty successful one.
        auto self = std::static_pointer_cast<SRXProxiedDevice>(shared_from_this());
        // Queued instead of called directly, so the job ends after the gather block has run.
        listQueue_->async([self] { self->endJobWithStatus(kStatusAbandoned); });
        return;
    }
    // No identifier means that nothing is being acknowledged: this call just starts the loop, and
    // the result flag is not looked at.
    sendNextLogAfterAcknowledgementOf(std::nullopt, true);
}

// Records the status locally, then reports it to the proxying device, where handle_jobStatus
// releases the completion handlers waiting for this job.
void SRXProxiedDevice::endJobWithStatus(int32_t status) {
    setStatus(status);
    sendMessage(Value::dictionary({{kMessageType, kJobStatus}, {"status", status}}), batchPriority());
}

// Everything that touches pending_ and logList_ here runs on the list queue, which stands in for a
// lock.
void SRXProxiedDevice::findLogsForLogGroup(int64_t group) {
    auto self = std::static_pointer_cast<SRXProxiedDevice>(shared_from_this());
    listQueue_->async([self, group] {
        // Forgets the transfers of earlier jobs. A late receipt for one of them is then logged as
        // unknown and ignored, and its file stays on disk.
        self->pending_.clear();
        if (group == kGroupTendwell)
            self->gatherGroup20();
        else if (group == kGroupDiagnosticsAndUsage)
            self->gatherGroup10();
        else
            logf(kError, "unknown log group: %ld", static_cast<long>(group));
        // Taken once, since the list shrinks as files are sent and the progress text needs a fixed
        // total.
        self->total_ = static_cast<uint32_t>(self->logList_.size());
        logf(kInfo, "gathered %u files for transfer", self->total_);
    });
}

// ---- The send loop ----

void SRXProxiedDevice::sendNextLogAfterAcknowledgementOf(std::optional<std::string> identifier, bool result) {
    // Settles the acknowledged file, if there is one, then sends at most one more. The next call
    // comes from deliveryReceipt or from a failed sendResult, so the job moves forward one file at
    // a time, driven by the answers.
    auto self = std::static_pointer_cast<SRXProxiedDevice>(shared_from_this());
    listQueue_->async([self, identifier, result] {
        if (identifier) {
            auto found = self->pending_.find(*identifier);
            // An unknown identifier must not start another send. Otherwise a repeated receipt
            // would put a second file in flight.
            if (found == self->pending_.end()) {
                logf(kWarning,
                     "tracking number %@ is unknown, ignoring. (There are %d logs waiting, currently "
                     "tracking %@)",
                     *identifier, static_cast<int>(self->logList_.size()),
                     self->pending_.empty() ? Value("<none>") : Value(self->pending_));
                return;
            }
            // The path is empty for files that were not marked for retirement. They still count as
            // sent, but nothing is deleted.
            const std::string path = found->second.textOr();
            if (result) {
                if (!path.empty())
                    self->retireLogAtPath(path, 2);
                self->consecutive_ = 0;
                ++self->success_;
            } else {
                // The attribute holds the tracking identifier of the attempt that just failed, so
                // it is taken off again. The file itself stays on disk, and it is not put back on
                // this job's list.
                if (!path.empty())
                    (void)platform::files::removeExtendedAttribute(path, kTrackerAttribute);
                ++self->error_;
                ++self->consecutive_;
                // With a limit of 3, the third failure in a row ends the job. The map is saved
                // here because this return skips the storePending call at the end.
                if (self->consecutive_ >= kFailureLimit) {
                    logf(kWarning, "%s", "file send failure limit, abandoning transfer");
                    self->endJobWithStatus(kStatusAbandoned);
                    self->pending_.erase(*identifier);
                    self->storePending();
                    return;
                }
                logf(kWarning, "consecutive file send failure #%u", self->consecutive_);
            }
            self->pending_.erase(*identifier);
        }
        // Goes round again only when a file is skipped. Every other path breaks out, either with
        // one file handed over or with the job ended.
        while (true) {
            // Running out of files counts as finished, even if single sends failed along the way
            // without reaching the limit.
            if (self->logList_.empty()) {
                logf(kNotice, "%s", "finished transferring logs successfully");
                self->endJobWithStatus(kStatusFinished);
                break;
            }
            if (!self->hasAvailableCompanion()) {
                logf(kNotice, "%s", "Companion connection is gone, abandoning transfer");
                self->endJobWithStatus(kStatusAbandoned);
                break;
            }
            Value entry = self->logList_.front();
            const std::string path = entry["path"].textOr();
            // A file swapped for a link (or anything else) since gathering is never sent.
            auto attributes = platform::files::attributesOfLink(path);
            if (!attributes.ok() || attributes->type != platform::files::FileType::Regular) {
                logf(kWarning, "not sending %@: no longer a regular file", path);
                self->logList_.pop_front();
                continue;
            }
            // The proxying device builds the destination from name, proxied_dev and subdir. The
            // status text counts the file now being sent: with nothing sent or failed yet and five
            // files gathered it reads "sent 1, skipped 0 of 5 logs".
            Value metadata = Value::dictionary(
                {{"name", lastComponent(path)},
                 {"proxied_dev", self->crashKey()},
                 {"subdir", entry["subdir"].textOr()},
                 {"status", platform::format("sent %u, skipped %u of %u logs", self->success_ + 1,
                                             self->error_, self->total_)}});
            auto tracking = self->sendFile(path, metadata, self->batchPriority());
            if (!tracking) {
                logf(kError, "%s", "file send failure, abandoning transfer");
                self->endJobWithStatus(kStatusAbandoned);
                break;
            }
            // Removed only once sendFile has returned an identifier, so a send that could not
            // start leaves the entry at the front.
            self->logList_.pop_front();
            // The identifier is entered after the send, yet its receipt cannot overtake it:
            // deliveryReceipt queues its work behind this block. Only strategy 2 records the path,
            // which is what later allows the file to be deleted.
            if (entry["retirementStrategy"].asInt64().value_or(0) == 2) {
                self->pending_[*tracking] = Value(path);
                const double now = platform::Clock::now().secondsSinceReferenceDate;
                // The timestamp is stored as the raw bytes of a double, in the machine's own byte
                // order, so a reader has to copy them back into a double and not parse text.
                platform::Data stamp(sizeof now);
                std::memcpy(stamp.data(), &now, sizeof now);
                (void)platform::files::setExtendedAttribute(path, kTimestampAttribute, stamp);
                (void)platform::files::setExtendedAttribute(
                    path, kTrackerAttribute, platform::Data(tracking->begin(), tracking->end()));
            } else {
                // The empty path keeps the identifier known, so the receipt still advances the
                // loop without retiring the file.
                self->pending_[*tracking] = Value("");
            }
            break;
        }
        // Saved after each pass, so the stored map matches what is in flight if the process stops
        // now.
        self->storePending();
    });
}

void SRXProxiedDevice::storePending() {
    if (auto stored = platform::preferences::setValue("pending", Value(pending_), kFerrimondDomain);
        !stored.ok())
        logf(kError, "cannot store pending logs: %@", stored.error());
}

// The receipt is what allows a file to be retired, since it passes true for the identifier.
void SRXProxiedDevice::deliveryReceipt(const std::string &identifier) {
    logf(kDebug, "delivery receipt tracked %@", identifier);
    sendNextLogAfterAcknowledgementOf(identifier, true);
}

// Only a failure moves the loop on from here. A success waits for the delivery receipt, because
// treating it as an acknowledgement would delete the file before its arrival is confirmed.
void SRXProxiedDevice::sendResult(const std::string &identifier, bool success,
                                  const std::optional<platform::Error> &error) {
    SRXCommunicator::sendResult(identifier, success, error);
    if (!success)
        sendNextLogAfterAcknowledgementOf(identifier, false);
}

// Deletes only regular files directly inside the crash log folder. The parent is compared as exact
// text, so a log in a subfolder, such as "sub/x.ips" below it, is left in place.
void SRXProxiedDevice::retireLogAtPath(const std::string &path, int64_t strategy) {
    logf(kDebug, "using retirement strategy %ld for log: %@", static_cast<long>(strategy), path);
    if (strategy != 2 || parentOf(path) != folders_.crashLogFolder)
        return;
    auto attributes = platform::files::attributesOfLink(path);
    if (!attributes.ok() || attributes->type != platform::files::FileType::Regular)
        return;
    if (auto removed = platform::files::removeItem(path); !removed.ok())
        logf(kError, "error cleaning up log by deletion %@ : %@", path, removed.error());
}

// Reads all the figures in one block on the list queue, so they belong to the same moment. Do not
// call it from that queue: a synchronous call would wait for itself.
SRXProxiedDevice::Counts SRXProxiedDevice::counts() {
    Counts c;
    listQueue_->sync([&] {
        c.total = total_;
        c.success = success_;
        c.error = error_;
        c.consecutive = consecutive_;
        c.listed = logList_.size();
        c.pending = Value(pending_);
    });
    return c;
}

// ---- Metadata and tasking ----

Value SRXProxiedDevice::deviceMetadata() {
    // Values the device cannot supply are left out instead of being stored empty, so a reader has
    // to test for each optional key. The current task identifiers are always present, with "-1"
    // for none.
    Value d = Value::dictionary();
    if (auto key = metadata_.faultledgerKey())
        d.set("faultledger_key", *key);
    d.set("machine_config", metadata_.machineConfig());
    if (auto build = metadata_.osBuild())
        d.set("os_version", *build);
    d.set("proxiedDeviceTimeAtLastUpdate", platform::Clock::now().unixSeconds());
    if (auto id = metadata_.systemId())
        d.set("system_ID", *id);
    if (auto kov = metadata_.kovDeviceIdentifier())
        d.set("kov_device_ID", *kov);
    if (auto country = metadata_.uiCountryCode())
        d.set("UI_country_code", *country);
    d.set("currentTaskingIDByRouting",
          Value::dictionary({{"da2", getTaskingIdForRouting("da2").value_or("-1")},
                             {"kov", getTaskingIdForRouting("kov").value_or("-1")}}));
    if (auto group = metadata_.automatedDeviceGroup())
        d.set("AutomatedDeviceGroup", *group);
    if (auto group = metadata_.experimentGroup())
        d.set("ExperimentGroup", *group);
    return d;
}

void SRXProxiedDevice::sendDeviceMetadataUpdate() {
    sendMessage(Value::dictionary(
                    {{kMessageType, kUpdateProxiedDeviceMetadata}, {"deviceMetadata", deviceMetadata()}}),
                batchPriority());
}

// The answer comes back as separate acceptTasking messages, one for each routing, and
// handle_acceptTasking deals with them.
void SRXProxiedDevice::requestTaskingUpdate() {
    sendMessage(Value::dictionary({{kMessageType, kSendTaskingUpdate},
                                   {"forFaultledgerKey", crashKey()},
                                   {"forRoutings", Value::array({"da2", "kov"})}}),
                batchPriority());
}

// An unknown routing maps to kTaskTypeNone, which both callers treat as a reason to stop. A new
// routing needs an entry here as well as in descriptionForTaskType.
int32_t SRXProxiedDevice::taskTypeForRouting(const std::string &routing) {
    if (routing == "da2")
        return kTaskTypeDa2;
    if (routing == "kov")
        return kTaskTypeKov;
    logf(kError, "Unknown routing for tasking: %@", routing);
    return kTaskTypeNone;
}

std::optional<std::string> SRXProxiedDevice::getTaskingIdForRouting(const std::string &routing) {
    int32_t type = taskTypeForRouting(routing);
    if (type == kTaskTypeNone)
        return std::nullopt;
    return OTATask::taskIdForInstalledTaskOfType(type);
}

// A transfer asked for by message is sent as urgent. The integer check has to come first, because
// the value is dereferenced without another test.
void SRXProxiedDevice::handle_initiateLogTransfer(const Value &message) {
    const Value &group = message["logGroup"];
    if (!group.isInteger()) {
        logf(kError, "initiateLogTransfer without an integer logGroup: %@", message);
        return;
    }
    sendLogs(*group.asInt64(), true);
}

void SRXProxiedDevice::handle_acceptTasking(const Value &message) {
    const Value *settings = message.find("settings");
    const Value *routing = message.find("forRouting");
    const Value *taskId = message.find("withTaskingId");
    const Value *digest = message.find("taskingDigest");
    logf(kDebug, "acceptTasking payload %@ forRouting %@ withId %@ digest %@", settings ? *settings : Value(),
         routing ? *routing : Value(), taskId ? *taskId : Value(), digest ? *digest : Value());
    bool wellFormed = routing && routing->isText() && taskId && taskId->isText();
    if (wellFormed) {
        // Identifier "-1" asks for removal and must come without settings or digest. Any other
        // identifier needs both, with settings as an array and the digest as text.
        if (*taskId->asText() == "-1")
            wellFormed = !settings && !digest;
        else
            wellFormed = settings && settings->isArray() && digest && digest->isText();
    }
    if (!wellFormed) {
        logf(kError, "dropping malformed acceptTasking message: %@", message);
        return;
    }
    acceptTaskingSettings(settings, *routing->asText(), *taskId->asText(),
                          digest ? std::optional<std::string>(*digest->asText()) : std::nullopt);
}

void SRXProxiedDevice::acceptTaskingSettings(const Value *settings, const std::string &routing,
                                             const std::string &taskId,
                                             const std::optional<std::string> &digest) {
    const int32_t type = taskTypeForRouting(routing);
    if (type == kTaskTypeNone)
        return;
    platform::Data body;
    // For a removal the body stays empty, which is the one form that verifyUnsignedBlob accepts
    // together with "-1".
    if (taskId != "-1") {
        // The bare array is wrapped in the dictionary that taskPlistStructureIsValid expects. The
        // type "Configuration" makes it use the entries as they stand, without
        // findFirstMatchingConfig.
        auto bytes = platform::plist::write(
            Value::dictionary({{"PayloadContent", settings ? *settings : Value::array()},
                               {"PayloadType", "Configuration"}}),
            platform::plist::Format::Binary);
        if (!bytes.ok()) {
            logf(kError, "Serialisation of settings to plist failed: %@", bytes.error());
            return;
        }
        body = std::move(*bytes);
    }
    OTATask task(std::move(body), taskId, type, digest);
    if (!task.isValid()) {
        logf(kError, "Skipping installation of invalid tasking: routing: %@  id: %@  digest: %@", routing,
             taskId, digest ? Value(*digest) : Value());
        return;
    }
    bool done = false;
    // The da2 tasks are only saved for later, so the change notification is posted just for tasks
    // installed here and now.
    if (type == kTaskTypeDa2) {
        done = task.defer();
    } else {
        done = task.install();
        if (done)
            (void)platform::xpc::notify::post("logging tasks have changed");
    }
    // install() returns false for a removal because there are no entries to apply, so the
    // identifier is tested as well.
    if (done || taskId == "-1")
        logf(kDebug, "installation of tasking '%@' payload for routing '%@': succeeded", taskId, routing);
    else
        logf(kError, "installation of tasking '%@' payload for routing '%@': failed", taskId, routing);
}

} // namespace ferrimond
