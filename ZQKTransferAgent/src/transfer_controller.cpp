/*
 * Moves one file per call up to or down from a Blocvault service. A transfer object registers its
 * file, asks for a token by message, puts or gets the file, and ends in fileCompletion, which
 * either answers the caller or schedules another attempt. A plain retry repeats the put or get
 * with the same token, while a demand to reauthorise starts a fresh object from the first step, at
 * most once. The file's blocks and the pending callbacks keep the object alive, so a finished
 * transfer has to clear those blocks. Uploads and downloads share one lazily made service.
 */
#include <ZQKTransferAgent/transfer_controller.h>

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/delivery_controller.h>
#include <ZQKTransferAgent/logging.h>
#include <ZQKTransferAgent/paths.h>
#include <ZQKTransferAgent/tellis_interface.h>

#include <GVRServices/event_log.h>
#include <ZQKFoundation/errors.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/format.h>
#include <foundation/uuid.h>
#include <net/url_error.h>

namespace zqkagent {

using blocvault::BlocvaultFile;
using blocvault::BlocvaultFileList;
using blocvault::BlocvaultFileRef;
using platform::Data;
using platform::Error;

namespace {

constexpr const char *kCategory = "Transfer";

const char *yesNo(bool b) { return b ? "YES" : "NO"; }

std::string percent(double p) {
    char text[32];
    std::snprintf(text, sizeof text, "%0.02f", p);
    return text;
}

double secondsSince(platform::MonotonicTime start) {
    return std::chrono::duration<double>(platform::Clock::monotonic() - start).count();
}

// The field order must match the event log's metric record, which is filled by position. An empty
// elapsed marks a transfer that ended before its put or get, so there is no time to report.
void recordMetric(bool upload, int64_t result, int64_t errorCode, std::optional<double> elapsed,
                  uint64_t size) {
    gvr::GVREventLog::recordMetric({upload, result, errorCode, elapsed, gvr::GVRLinkQuality::activeQuality(),
                                    gvr::GVRLinkQuality::activeInterfaceKind(), size});
}

void logLinks() {
    logInfo(kCategory, "  Cell Link Quality: " + std::to_string(gvr::GVRLinkQuality::cellular()));
    logInfo(kCategory, "  WiFi Link Quality: " + std::to_string(gvr::GVRLinkQuality::wifi()));
}

// The caller's completion, at most once whatever calls it.
template <typename Completion> struct Once {
    Completion completion;
    bool called = false;
    template <typename... Args> void operator()(Args &&...args) {
        if (called) {
            logWarning(kCategory, "Transfer completion called again, dropped");
            return;
        }
        // Set before the completion runs, so a completion that calls back into the transfer finds
        // the flag raised and its second call is dropped. An empty completion uses up the one call
        // as well.
        called = true;
        if (completion)
            completion(std::forward<Args>(args)...);
    }
};

std::string standardised(const std::string &path) {
    // A path that cannot be resolved is passed on unchanged, so the failure shows up in a later
    // step and not here.
    auto resolved = resolvedDevicePath(path);
    return resolved.ok() ? *resolved : path;
}

// Retry after floor(count / 2) x 5 seconds, the count taken after its increase.
void afterRetryDelay(int count, platform::Block block) {
    // Count 1 gives 1 / 2 = 0, so the first retry has no delay; counts 2 and 3 wait 5 seconds, 4
    // and 5 wait 10. Even without a delay the block is queued and not run inside this call, so the
    // caller finishes its own work first.
    if (count / 2 == 0)
        platform::Queue::main()->async(std::move(block));
    else
        platform::Queue::main()->asyncAfter(platform::seconds(5 * (count / 2)), std::move(block));
}

void progressFor(const BlocvaultFileRef &file, const ProgressBlock &progress, const char *verb) {
    // The block is stored in the file itself, so a strong pointer here would make the file own
    // itself and never be freed. The verb is kept as a bare pointer, which holds because the
    // callers pass string literals.
    std::weak_ptr<BlocvaultFile> weak = file;
    file->progressBlock = [weak, progress, verb](double p) {
        auto f = weak.lock();
        if (!f)
            return;
        logInfo(kCategory, std::string(verb) + " Blocvault transfer progress updated to " + percent(p) +
                               "  (" + f->identifier + ")");
        // p is a fraction of the whole: with a fileSize of 1000, 0.25 is reported as 250 of 1000
        // bytes. The size is read at each update, so a size set after this block was installed is
        // still used.
        if (progress)
            progress(static_cast<uint64_t>(static_cast<double>(f->fileSize) * p), f->fileSize, 0);
    };
}

} // namespace

// Decides whether a failure is worth another attempt by its domain and code together. No error at
// all counts as no network error, so a failure without one is retried only on a hint or a demand
// to reauthorise.
bool isNetworkError(const std::optional<Error> &error) {
    if (!error)
        return false;
    if (error->domain() == zqk::ZQKRemoteURLConnectionErrorDomain)
        return error->code() == -1;
    if (error->domain() != platform::kURLErrorDomain)
        return false;
    // Only the listed codes qualify: -1001 gives true, while -1002 falls to the default and ends
    // the transfer unless something else asks for a retry.
    switch (error->code()) {
    case -1001:
    case -1003:
    case -1005:
    case -1006:
    case -1008:
    case -1009:
    case -1011:
    case -1018:
    case -1019:
        return true;
    default:
        return false;
    }
}

std::optional<std::string> serviceRequestURL(const std::optional<std::string> &answered,
                                             const std::string &requestor) {
    if (!answered)
        return std::nullopt;
    if (answered->find("://") != std::string::npos)
        return *answered + "/" + requestor;
    return "http://" + *answered + "/" + requestor;
}

ZQKTransferAgentController &ZQKTransferAgentController::sharedInstance() {
    // Built on the first call; the language guarantees a single construction even if several
    // threads arrive together.
    static ZQKTransferAgentController instance;
    return instance;
}

std::shared_ptr<blocvault::BlocvaultController> ZQKTransferAgentController::controller() {
    // Made at the first transfer and then reused by the later ones. There is no lock around the
    // check, so this relies on its callers not overlapping.
    if (!controller_)
        controller_ = blocvault::BlocvaultController::make(platform::Queue::main());
    return controller_;
}

// One attempt's file completion runs once: the service's own call or, for a put or get that failed
// without one, the controller's.
struct Attempt {
    // Shared by the file's completion block and the callback of the put or get; whichever comes
    // first sets it. Each retry makes a new Attempt, so a late call belonging to an earlier one
    // finds its flag already set and changes nothing.
    bool fileCompleted = false;
};

// What an upload and a download share: their file, the service, the retry count, and the put or get
// of the file with its own authorisation.
struct TransferBase : std::enable_shared_from_this<TransferBase> {
    virtual ~TransferBase() = default;
    // Ends one attempt: it answers the caller or schedules the next try. An override must return
    // at once when the attempt is already completed, because the service and ended() may both
    // report the same failure. hint is the service's suggestion to try again, reauth its demand
    // for a new token.
    virtual void fileCompletion(const std::shared_ptr<Attempt> &attempt, bool success, bool hint, bool reauth,
                                const std::optional<Error> &error) = 0;

    std::shared_ptr<blocvault::BlocvaultController> service;
    BlocvaultFileRef file;
    // Retries scheduled so far by this object, raised before the delay is worked out. The object
    // made for a reauthorisation starts from 0 again.
    int retries = 0;
    // Taken just before the token request is sent, so the logged transfer time includes the wait
    // for the token.
    platform::MonotonicTime start{};

    BlocvaultFileList list() const { return {file}; }
    bool isUpload() const { return file->direction == BlocvaultFile::Direction::Put; }

    // The put or get of the file ended: logged, and on the first try of an attempt counted as the
    // transfer's event and metric; a failure ends the attempt unless the file's completion did.
    // `retry` -1: the first put or get of this attempt.
    void ended(const std::shared_ptr<Attempt> &attempt, bool ok, const std::optional<Error> &error,
               int retry) {
        const double elapsed = secondsSince(start);
        const std::string noun = isUpload() ? "upload" : "download";
        const std::string failure = error ? error->description() : "(null)";
        const int eventDomain = isUpload() ? 3 : 2;
        if (retry >= 0) {
            logInfo(kCategory, ok ? "Finished " + noun + " request for files: " + file->description() +
                                        "     retry: " + std::to_string(retry)
                                  : "Failed " + noun + " request: " + failure + "   files: " +
                                        file->description() + "   retry: " + std::to_string(retry));
        } else if (ok) {
            // Bytes per second divided by 1024: 1048576 bytes in 2 seconds give 512. A zero
            // elapsed time yields 0 in place of a division by zero.
            const double speed = elapsed > 0 ? static_cast<double>(file->fileSize) / elapsed / 1024 : 0;
            if (!isUpload())
                logInfo(kCategory, "Built download succeeded for files: " + file->description());
            logInfo(kCategory, "Finished " + noun + " request for files: " + file->description() + "  " +
                                   noun + " time was: " + std::to_string(elapsed) +
                                   "  speed: " + std::to_string(static_cast<long long>(speed)) + " kb/s");
            gvr::GVREventLog::logEvent(eventDomain, 0);
            recordMetric(isUpload(), 0, 0, elapsed, file->fileSize);
        } else {
            logInfo(kCategory,
                    isUpload() ? "Failed upload request: " + failure + "   files: " + file->description() +
                                     "   upload time was: " + std::to_string(elapsed)
                               : "Failed downloading files: " + file->description() + "  error: " + failure +
                                     "  time was: " + std::to_string(elapsed));
            const int64_t code = error ? error->code() : 0;
            gvr::GVREventLog::logEvent(eventDomain, code);
            recordMetric(isUpload(), code, code, elapsed, file->fileSize);
        }
        // Without this a failure the service did not report through the file's block would leave
        // the caller waiting. With no hint, error or reauth the retry test is false, so this call
        // ends the whole transfer.
        if (!ok && !attempt->fileCompleted)
            fileCompletion(attempt, false, false, false, std::nullopt);
        // Done after success and failure alike. A retry scheduled by the call above is only queued
        // at this point, and registers the file again when it runs.
        service->unregisterFiles(list());
    }
    // Ends the file's hold on this transfer (its blocks keep it alive while the service works).
    void release() {
        // The completion block holds this transfer and the transfer holds the file, a cycle that
        // clearing the block breaks. A transfer that skipped this would never be freed.
        file->completionBlock = nullptr;
        file->progressBlock = nullptr;
    }
    // Replaces the block of the previous attempt, so whatever the service reports about the file
    // from now on counts towards the new one. It is called before each registration.
    void installCompletion(const std::shared_ptr<Attempt> &attempt) {
        auto self = shared_from_this();
        file->completionBlock = [self, attempt](const BlocvaultFileRef &, bool success, bool hint,
                                                bool reauth, const std::optional<Error> &error) {
            self->fileCompletion(attempt, success, hint, reauth, error);
        };
    }
    void transfer(const std::shared_ptr<Attempt> &attempt, int retry) {
        auto self = shared_from_this();
        // The callback owns the transfer until the service answers, so ended() can still use the
        // file after fileCompletion has released its blocks.
        auto after = [self, attempt, retry](const BlocvaultFileList &, bool ok,
                                            const std::optional<Error> &error) {
            self->ended(attempt, ok, error, retry);
        };
        if (file->direction == BlocvaultFile::Direction::Put)
            service->putFiles(list(), file->requestURL, file->requestorID, file->authToken, after);
        else
            service->getFiles(list(), file->requestURL, file->requestorID, file->authToken, after);
    }
    // Tries again with the same file object, URL, requestor and token; no new token is asked for.
    // A registration that fails here ends the transfer, since the call carries nothing that would
    // allow a retry.
    void retryTransfer() {
        logInfo(kCategory, "Re-registering files: " + file->description());
        auto attempt = std::make_shared<Attempt>();
        installCompletion(attempt);
        if (!service->registerFiles(list()))
            return fileCompletion(attempt, false, false, false, std::nullopt);
        logInfo(kCategory,
                std::string(file->direction == BlocvaultFile::Direction::Put ? "Putting" : "Getting") +
                    " transfers: " + file->description());
        // retries is at least 1 here, so ended() logs the outcome but adds no further event or
        // metric to those of the first put or get.
        transfer(attempt, retries);
    }
};

// Runs begin, tokenAnswered, transfer and fileCompletion in that order. The put's URL, requestor
// and token all come from the token answer, and the first two are handed to the caller with the
// result.
struct ZQKTransferAgentController::Upload : TransferBase {
    // The cast holds because these objects are created as Upload; the base can only hand out a
    // pointer to itself.
    std::shared_ptr<Upload> me() { return std::static_pointer_cast<Upload>(shared_from_this()); }

    std::string path, topic, transferID;
    // False in the object made after a demand to reauthorise, so a second demand ends the transfer
    // and cannot loop.
    bool allowReauthorize = true;
    ProgressBlock progress;
    // Handed on to the object that takes over after a reauthorisation, so the caller is answered
    // at most once across both.
    std::shared_ptr<Once<UploadCompletion>> completion;
    void begin() {
        file = std::make_shared<BlocvaultFile>();
        file->direction = BlocvaultFile::Direction::Put;
        file->identifier = platform::UUID::random().uuidString();
        file->localPath = standardised(path);
        file->encryptionBehavior = 1;
        progressFor(file, progress, "Sent");
        auto attempt = std::make_shared<Attempt>();
        installCompletion(attempt);
        // Nothing in this class sets the signature or size of the file, and the token request
        // below reads both, so registration has to come first and succeed.
        if (!service->registerFiles(list())) {
            logWarning(kCategory, "Failed registering transfer: " + file->description());
            fileCompletion(attempt, false, false, false, std::nullopt);
            gvr::GVREventLog::logEvent(3, 44);
            recordMetric(true, 1, 0, std::nullopt, file->fileSize);
            return;
        }
        auto request = std::make_shared<GVRQuilletRequestBlocvaultUploadToken>();
        if (!topic.empty())
            request->setTopic(topic);
        request->signature = file->signature;
        logInfo(kCategory, "Made signature: <" + std::to_string(file->signature.size()) + " bytes>");
        request->length = file->fileSize;
        start = platform::Clock::monotonic();
        logInfo(kCategory, "Sending upload request: " + request->description());
        logLinks();
        auto self = me();
        // The callback captures the request because the answer is read from that same object, in
        // its response fields. It also keeps the upload alive while the message is under way.
        ZQKTransferAgentDeliveryController::sharedInstance().sendGVRMessage(
            request, [self, request, attempt](const auto &, bool success, int64_t) {
                self->tokenAnswered(*request, success, attempt);
            });
    }

    void tokenAnswered(const GVRQuilletRequestBlocvaultUploadToken &answer, bool success,
                       const std::shared_ptr<Attempt> &attempt) {
        if (!success) {
            logInfo(kCategory, "Failed sending blocvault upload request: " + answer.description());
            gvr::GVREventLog::logEvent(3, 45);
            recordMetric(true, 2, 0, std::nullopt, file->fileSize);
            // No put was started, so ended() will not run for this attempt and the file must be
            // unregistered here.
            service->unregisterFiles(list());
            return fileCompletion(attempt, false, false, false, std::nullopt);
        }
        logInfo(kCategory, "Finished sending blocvault upload request: " + answer.description());
        const std::string requestor = answer.responseRequestorID.value_or("");
        auto url = serviceRequestURL(answer.responseRequestURL, requestor);
        logInfo(kCategory, "Putting transfer " + file->identifier + " requestor " + requestor + " URL " +
                               url.value_or("(null)"));
        file->requestURL = url;
        file->requestorID = requestor;
        file->authToken = answer.responseAuthToken.value_or("");
        transfer(attempt, -1);
    }

    void fileCompletion(const std::shared_ptr<Attempt> &attempt, bool success, bool hint, bool reauth,
                        const std::optional<Error> &error) override {
        if (attempt->fileCompleted)
            return;
        attempt->fileCompleted = true;
        // An empty requestor or signature is passed on as no value, so the caller can tell that a
        // step was not reached, as when the token request failed.
        const std::optional<std::string> requestor =
            file->requestorID.empty() ? std::nullopt : std::optional(file->requestorID);
        const std::optional<Data> signature =
            file->signature.empty() ? std::nullopt : std::optional(file->signature);
        if (success) {
            release();
            return (*completion)(path, true, error, requestor, signature, file->requestURL);
        }
        // The limit is tested before the count is raised, so kMaximumRetries retries can follow
        // the first try. On success a hint is ignored for uploads, as that case has already
        // returned.
        bool retry = (hint || isNetworkError(error) || reauth) && retries < kMaximumRetries;
        if (reauth && !allowReauthorize)
            retry = false;
        logInfo(kCategory, std::string("File transfer upload failed!  Should retry: ") + yesNo(retry) +
                               "   Retries: " + std::to_string(retries) +
                               "  Max Retries: " + std::to_string(kMaximumRetries));
        if (!retry) {
            release();
            return (*completion)(path, false, error, requestor, signature, file->requestURL);
        }
        ++retries;
        auto self = me();
        afterRetryDelay(retries, [self, reauth] {
            // A new token needs the whole sequence again, so a fresh upload with its own file,
            // identifier and retry count takes over. The old one is released once its fields are
            // copied; the queued block keeps it valid until then.
            if (reauth) {
                logInfo(kCategory,
                        "Needs to re-authorize, will retry using that: " + self->file->description());
                auto again = std::make_shared<Upload>();
                again->path = self->path;
                again->topic = self->topic;
                again->transferID = self->transferID;
                again->allowReauthorize = false;
                again->progress = self->progress;
                again->completion = self->completion;
                again->service = self->service;
                self->release();
                again->begin();
                return;
            }
            self->retryTransfer();
        });
    }
};

void ZQKTransferAgentController::sendFilePath(const std::string &path, const std::string &topic,
                                              const std::string &transferID, ProgressBlock progress,
                                              UploadCompletion completion) {
    auto &relay = ZQKTransferAgentTellisInterface::sharedInstance();
    // With a local companion device the relay does the upload and takes over the completion, so no
    // Upload is made here.
    if (relay.localCompanionDevice()) {
        relay.remoteUploadFileRequest(path, topic, transferID, std::move(completion));
        return;
    }
    auto upload = std::make_shared<Upload>();
    upload->path = path;
    upload->topic = topic;
    upload->transferID = transferID;
    upload->progress = std::move(progress);
    upload->completion =
        std::make_shared<Once<UploadCompletion>>(Once<UploadCompletion>{std::move(completion)});
    upload->service = controller();
    // The local pointer goes away on return; from then on the file's completion block and the
    // token callback keep the upload alive.
    upload->begin();
}

// Follows the same steps as Upload, but the signature, size and URL come from the caller and are
// set before registration. The token answer supplies only the requestor and the token.
struct ZQKTransferAgentController::Download : TransferBase {
    std::shared_ptr<Download> me() { return std::static_pointer_cast<Download>(shared_from_this()); }

    std::string transferID, topic, path, ownerID;
    std::optional<std::string> requestURLString;
    Data signature;
    uint64_t fileSize = 0;
    bool allowReauthorize = true;
    ProgressBlock progress;
    std::shared_ptr<Once<DownloadCompletion>> completion;
    void begin() {
        file = std::make_shared<BlocvaultFile>();
        file->direction = BlocvaultFile::Direction::Get;
        file->identifier = transferID;
        file->signature = signature;
        file->localPath = standardised(path);
        file->requestURL = requestURLString;
        file->fileSize = fileSize;
        progressFor(file, progress, "Received");
        logInfo(kCategory, "Created get file request: " + file->description());
        logLinks();
        auto attempt = std::make_shared<Attempt>();
        installCompletion(attempt);
        if (!service->registerFiles(list())) {
            service->unregisterFiles(list());
            fileCompletion(attempt, false, false, false, std::nullopt);
            gvr::GVREventLog::logEvent(2, 44);
            recordMetric(false, 1, 0, std::nullopt, fileSize);
            return;
        }
        auto request = std::make_shared<GVRQuilletRequestBlocvaultDownloadToken>();
        if (!topic.empty())
            request->setTopic(topic);
        request->owner = ownerID;
        request->signature = signature;
        start = platform::Clock::monotonic();
        auto self = me();
        ZQKTransferAgentDeliveryController::sharedInstance().sendGVRMessage(
            request, [self, request, attempt](const auto &, bool success, int64_t errorType) {
                self->tokenAnswered(*request, success, errorType, attempt);
            });
    }

    void tokenAnswered(const GVRQuilletRequestBlocvaultDownloadToken &answer, bool success, int64_t errorType,
                       const std::shared_ptr<Attempt> &attempt) {
        if (!success) {
            logInfo(kCategory, "Failed sending blocvault download request: " + answer.description() +
                                   ", error " + std::to_string(errorType));
            // An errorType of 0 leaves the error empty, so the caller is told of a failure without
            // a reason.
            std::optional<Error> error;
            if (errorType != 0)
                error = Error(zqk::ZQKTransferAgentErrorDomain, errorType);
            gvr::GVREventLog::logEvent(2, 46);
            recordMetric(false, 3, errorType, std::nullopt, fileSize);
            service->unregisterFiles(list());
            return fileCompletion(attempt, false, false, false, error);
        }
        logInfo(kCategory, "Finished sending blocvault download request: " + answer.description());
        file->requestorID = answer.responseRequestorID.value_or("");
        file->authToken = answer.responseAuthToken.value_or("");
        logInfo(kCategory, "Getting file " + file->identifier + " path " + file->localPath + " requestor " +
                               file->requestorID);
        transfer(attempt, -1);
    }

    void fileCompletion(const std::shared_ptr<Attempt> &attempt, bool success, bool hint, bool reauth,
                        const std::optional<Error> &error) override {
        if (attempt->fileCompleted)
            return;
        attempt->fileCompleted = true;
        logInfo(kCategory, success ? "Receiving file transfer complete: " + file->description()
                                   : "Receiving file transfer failed: " + file->description() +
                                         "    error: " + (error ? error->description() : "(null)"));
        // Taken whatever the success flag says: a success with the retry hint is fetched again.
        bool retry = (hint || (!success && (isNetworkError(error) || reauth))) && retries < kMaximumRetries;
        // A second demand for a new token overrides the hint as well: with hint and reauth both
        // true and reauthorisation already used, the transfer ends.
        if (reauth && !allowReauthorize)
            retry = false;
        if (!success)
            logInfo(kCategory, std::string("File transfer downloads failed!  Should retry: ") + yesNo(retry) +
                                   "   Retries: " + std::to_string(retries) +
                                   "  Max Retries: " + std::to_string(kMaximumRetries));
        if (!retry) {
            release();
            // The caller gets the resolved path the file was written to, which can differ from the
            // one it passed in.
            return (*completion)(transferID, file->localPath, success, error);
        }
        ++retries;
        auto self = me();
        afterRetryDelay(retries, [self, reauth] {
            if (reauth) {
                logInfo(kCategory,
                        "Needs to re-authorize, will retry using that: " + self->file->description());
                // Copies every field, including the pointer to the old file, which begin()
                // replaces with a new one. The copy does not inherit the old object's shared
                // ownership; make_shared gives it its own, so me() returns the new object.
                auto again = std::make_shared<Download>(*self);
                again->allowReauthorize = false;
                again->retries = 0;
                self->release();
                again->begin();
                return;
            }
            self->retryTransfer();
        });
    }
};

void ZQKTransferAgentController::receiveFileTransfer(const std::string &transferID, const std::string &topic,
                                                     const std::string &path,
                                                     const std::optional<std::string> &requestURLString,
                                                     const std::string &ownerID, const Data &signature,
                                                     uint64_t fileSize, ProgressBlock progress,
                                                     DownloadCompletion completion) {
    // No companion device is consulted here, so a download is always run by this process.
    auto download = std::make_shared<Download>();
    download->transferID = transferID;
    download->topic = topic;
    download->path = path;
    download->requestURLString = requestURLString;
    download->ownerID = ownerID;
    download->signature = signature;
    download->fileSize = fileSize;
    download->progress = std::move(progress);
    download->completion =
        std::make_shared<Once<DownloadCompletion>>(Once<DownloadCompletion>{std::move(completion)});
    download->service = controller();
    download->begin();
}

} // namespace zqkagent
