/*
 * Relays file uploads between paired devices as gzipped dictionaries. Command 1 carries a file:
 * the receiver writes it to a temporary path, hands it to the transfer controller and answers with
 * command 2. On the requesting side, remoteUploadFileRequest stores a completion under the
 * transfer ID, and the command 2 answer finds and runs it. A count of running transfers decides
 * when the process may exit after an idle delay. start must be called first, as nothing can be
 * sent or accepted without the service.
 */
#include <ZQKTransferAgent/tellis_interface.h>

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/logging.h>

#include <ZQKFoundation/dictionary_codec.h>
#include <ZQKFoundation/file_manager.h>
#include <ZQKFoundation/gzip.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/uuid.h>
#include <xpc/service.h>

#include <cstdlib>

namespace zqkagent {

using platform::Data;
using platform::Value;

namespace {

constexpr const char *kCategory = "LocalAttachments";
constexpr int kRelayPriority = 300;

// Holds the handler in a function-local static, so it exists on first use whatever the order of
// static initialisation. setAgentExitHandler can replace the default, which ends the process.
std::function<void(int)> &exitHandler() {
    static std::function<void(int)> handler = [](int status) { std::exit(status); };
    return handler;
}

std::optional<std::string> text(const Value &v, std::string_view key) {
    if (const auto *t = v[key].asText())
        return *t;
    return std::nullopt;
}

std::string describe(const std::optional<std::string> &t) { return t ? *t : "(null)"; }

} // namespace

void agentExit(int status) { exitHandler()(status); }
void setAgentExitHandler(std::function<void(int)> handler) { exitHandler() = std::move(handler); }

ZQKTransferAgentTellisInterface &ZQKTransferAgentTellisInterface::sharedInstance() {
    // Held by a shared pointer because start calls shared_from_this, which throws on an object
    // that no shared pointer owns.
    static std::shared_ptr<ZQKTransferAgentTellisInterface> instance =
        std::make_shared<ZQKTransferAgentTellisInterface>();
    return *instance;
}

// A repeated call does nothing, so the delegate is added only once by this method.
void ZQKTransferAgentTellisInterface::start() {
    if (service_)
        return;
    logInfo(kCategory, "ZQKTransfer Agent Tellis Interface starting");
    service_ = tellis::TellisService::create(kRelayServiceName);
    // Delegate calls arrive on the main queue, the same queue on which the idle check runs.
    service_->addDelegate(shared_from_this(), platform::Queue::main());
}

void ZQKTransferAgentTellisInterface::incrementTransferCount() {
    ++numTransfers_;
    // Unlike the running count, this one is not lowered when a transfer ends. That lets
    // scheduleIdleCheck notice a transfer that both began and ended during the delay.
    ++transfersBegun_;
    logInfo(kCategory, "(Incremented) Transfer Count is now " + std::to_string(numTransfers_));
}

void ZQKTransferAgentTellisInterface::decrementTransferCount() {
    --numTransfers_;
    logInfo(kCategory, "(Decremented) Transfer Count is now " + std::to_string(numTransfers_));
}

int32_t ZQKTransferAgentTellisInterface::currentTransfers() {
    logInfo(kCategory, "(Getter) Transfer Count is now " + std::to_string(numTransfers_));
    return numTransfers_;
}

// Suppose the first transfer ends with transfersBegun_ at 1, and a second begins and ends before
// the delay is over. The first check captured 1 but now sees 2 and returns; the check scheduled by
// the second captured 2, still sees 2 and exits.
void ZQKTransferAgentTellisInterface::scheduleIdleCheck() {
    // A transfer begun meanwhile, even one already answered, starts the idle time again: its own
    // answer scheduled the check that counts.
    platform::Queue::main()->asyncAfter(kIdleDelay, [begun = transfersBegun_] {
        auto &self = sharedInstance();
        if (self.currentTransfers() > 0 || self.transfersBegun_ != begun)
            return;
        logInfo(kCategory, "Idle exiting, we're done here");
        agentExit(0);
    });
}

platform::Result<Data> ZQKTransferAgentTellisInterface::encodeMessage(const Value &dictionary) {
    auto encoded = zqk::encodeDictionary(dictionary);
    if (!encoded.ok())
        return encoded.error();
    return zqk::gzipCompress(*encoded);
}

// Accepts both gzipped and plain messages and holds both to kMaximumRelayMessage. Plain bytes are
// measured directly, while for gzip the limit is passed to the inflation, since a small compressed
// message can expand to a very large one.
platform::Result<Value> ZQKTransferAgentTellisInterface::decodeMessage(const Data &bytes) {
    if (!zqk::isGzip(bytes)) {
        if (bytes.size() > kMaximumRelayMessage)
            return platform::Error::make(zqk::kGzipErrorDomain, zqk::kGzipOutputTooLarge,
                                         "message too large");
        return zqk::decodeDictionary(bytes);
    }
    auto inflated = zqk::gzipInflate(bytes, kMaximumRelayMessage);
    if (!inflated.ok())
        return inflated.error();
    return zqk::decodeDictionary(*inflated);
}

// Returns false before start has run. The test for an empty fromID keeps an unnamed sender from
// matching a device that has no ID either.
bool ZQKTransferAgentTellisInterface::fromDefaultPairedDevice(const std::string &fromID) const {
    if (!service_)
        return false;
    for (const auto &device : service_->devices())
        if (device.isDefaultPairedDevice && !fromID.empty() && device.fromID == fromID)
            return true;
    return false;
}

void ZQKTransferAgentTellisInterface::incomingData(tellis::TellisService &,
                                                   const tellis::TellisAccount &account, const Data &data,
                                                   const std::string &fromID,
                                                   const tellis::TellisMessageContext &) {
    logInfo(kCategory, "incomingData on service " + std::string(kRelayServiceName) + ", account " +
                           account.uniqueID + " data <" + std::to_string(data.size()) + " bytes> fromID " +
                           fromID);
    // The sender is checked before decoding, so data from other devices is neither inflated nor
    // parsed.
    if (!fromDefaultPairedDevice(fromID)) {
        logWarning(kCategory,
                   "Ignoring remote attachment data from " + fromID + ", not the default paired device");
        return;
    }
    auto message = decodeMessage(data);
    if (!message.ok()) {
        logWarning(kCategory,
                   "Dropping undecodable remote attachment message: " + message.error().description());
        return;
    }
    // A missing command equals neither 1 nor 2, so it ends in the warning below, where it is shown
    // as 0.
    const auto command = (*message)["command"].asUInt64();
    if (command == 1u)
        return handleUploadRequest(*message);
    if (command == 2u)
        return handleUploadResponse(*message);
    logWarning(kCategory, "Unknown incoming Tellis message for remote attachments with command " +
                              std::to_string(static_cast<int>(command.value_or(0))) + ", ignoring...");
}

void ZQKTransferAgentTellisInterface::didSendWithSuccess(tellis::TellisService &,
                                                         const tellis::TellisAccount &,
                                                         const std::string &identifier, bool success,
                                                         const std::optional<platform::Error> &) {
    logInfo(kCategory, "Sent message with identifier " + identifier + " success " + (success ? "YES" : "NO"));
}

// The count goes up before anything is checked, so each way out must lower it exactly once. That
// happens either directly or inside sendUploadResponse, never through both.
void ZQKTransferAgentTellisInterface::handleUploadRequest(const Value &request) {
    logInfo(kCategory, "RECEIVED Remote Attachment Tellis Message");
    incrementTransferCount();
    const Data *fileData = request["file-data"].asData();
    const auto fileName = text(request, "file-name");
    const std::string topic = text(request, "topic").value_or("");
    const auto transferID = text(request, "transfer-ID");
    if (!fileData) {
        decrementTransferCount();
        return;
    }
    // With a transfer ID the requester is told of the failure, and sendUploadResponse lowers the
    // count. Without one the requester could not match an answer to its completion, so only the
    // count is lowered.
    auto refuse = [&](const std::string &why) {
        logWarning(kCategory, "Dropping remote upload request: " + why);
        if (transferID)
            return sendUploadResponse({}, false, std::nullopt, std::nullopt, std::nullopt, *transferID);
        decrementTransferCount();
    };
    if (fileData->size() > kMaximumUploadSize)
        return refuse("file data of " + std::to_string(fileData->size()) + " bytes is over the limit");
    auto path = zqk::randomTemporaryPath(fileName.value_or(""));
    if (!path.ok())
        return refuse(path.error().description());
    // Mode 0600 limits the relayed file to its owner. If the write fails, the path is removed in
    // case something was created there.
    if (auto written = platform::files::writeAtomically(*path, *fileData, 0600); !written.ok()) {
        (void)zqk::removeTemporaryPath(*path);
        return refuse(written.error().description());
    }
    // Captured by the completion below, so the transaction stays open until the upload has
    // finished and that lambda is released.
    auto transaction = std::make_shared<platform::xpc::Transaction>();
    // A request without an ID is still uploaded; its empty ID makes sendUploadResponse leave the
    // field out of the answer.
    const std::string id = transferID.value_or("");
    ZQKTransferAgentController::sharedInstance().sendFilePath(
        *path, topic, id, nullptr,
        [this, transaction, id,
         sent = *path](const std::string &sentPath, bool success, const std::optional<platform::Error> &error,
                       const std::optional<std::string> &ownerID, const std::optional<Data> &signature,
                       const std::optional<std::string> &requestURLString) {
            logInfo(kCategory,
                    "Finished Uploading The Remote request file with SentPath: " + sentPath + ", Success: " +
                        (success ? "YES" : "NO") + " Error: " + (error ? error->description() : "(null)") +
                        " OwnerID: " + describe(ownerID) + " Signature: " +
                        (signature ? "<" + std::to_string(signature->size()) + " bytes>" : "(null)") +
                        " RequestURLString: " + describe(requestURLString));
            sendUploadResponse(sentPath, success, ownerID, signature, requestURLString, id);
            // Removes the path written above and not the sentPath reported by the controller,
            // which need not be the same. This happens after success and failure alike.
            if (auto removed = zqk::removeTemporaryPath(sent); !removed.ok())
                logWarning(kCategory, "Error cleaning up relayed attachment path: " + sent +
                                          "  error: " + removed.error().description());
        });
}

// Answers a request and ends its transfer, so it must run once for each incrementTransferCount. A
// failed upload with ID "A1" gives just {"success": false, "command": 2, "transfer-ID": "A1"}.
void ZQKTransferAgentTellisInterface::sendUploadResponse(const std::string &sentPath, bool success,
                                                         const std::optional<std::string> &ownerID,
                                                         const std::optional<Data> &signature,
                                                         const std::optional<std::string> &requestURLString,
                                                         const std::string &transferID) {
    // A failed upload tells only that it failed: what it got of the service is not the wrist's.
    Value response = Value::dictionary({{"success", success}, {"command", 2}});
    if (success && !sentPath.empty())
        response.set("sent-path", sentPath);
    if (success && ownerID)
        response.set("owner-id", *ownerID);
    if (success && signature)
        response.set("signature", Value(*signature));
    if (success && requestURLString)
        response.set("url-string-key", *requestURLString);
    if (!transferID.empty())
        response.set("transfer-ID", transferID);
    sendTellisMessage(response);
    // Lowered whether or not the message could be sent, so a broken connection does not keep the
    // agent running.
    decrementTransferCount();
    // The count must drop first, or the last transfer would still see itself as running and no
    // idle check would be scheduled.
    if (currentTransfers() <= 0) {
        logInfo(kCategory, "We Have No More Transfers Remaining, We will shut down in 10 seconds");
        scheduleIdleCheck();
    }
}

void ZQKTransferAgentTellisInterface::remoteUploadFileRequest(const std::string &path,
                                                              const std::string &topic,
                                                              const std::string &transferID,
                                                              UploadCompletion completion) {
    logInfo(kCategory, "Received Request to Remote Upload The Attachment");
    // A random ID keeps requests without one apart in the map. A repeated ID replaces the earlier
    // completion, which is then not called.
    const std::string id = transferID.empty() ? platform::UUID::random().uuidString() : transferID;
    // The completion is stored before the request goes out, so that an answer finds it however
    // soon it comes.
    if (!completions_)
        completions_ = std::make_unique<std::map<std::string, UploadCompletion>>();
    (*completions_)[id] = std::move(completion);
    sendUploadRequest(path, topic, id);
}

// Reads the whole file into memory and puts it into a single message. Returns false when the file
// cannot be read or the message cannot be sent.
bool ZQKTransferAgentTellisInterface::sendUploadRequest(const std::string &path, const std::string &topic,
                                                        const std::string &transferID) {
    auto bytes = platform::files::readFile(path);
    if (!bytes.ok())
        return false;
    return sendTellisMessage(Value::dictionary({{"file-data", Value(std::move(bytes).value())},
                                                {"topic", topic},
                                                {"transfer-ID", transferID},
                                                {"command", 1}}));
}

void ZQKTransferAgentTellisInterface::handleUploadResponse(const Value &response) {
    const std::string id = text(response, "transfer-ID").value_or("");
    // Without a map, found is only a placeholder. The condition below must test completions_
    // first, so that this iterator is never compared or used.
    auto found = completions_ ? completions_->find(id) : decltype(completions_->end()){};
    if (!completions_ || found == completions_->end()) {
        logInfo(kCategory, " No completion block for attachment found");
        return;
    }
    logInfo(kCategory, " Found completion block for attachment");
    // The completion is moved out and its entry erased before the call. A second answer with the
    // same ID then finds nothing, and the completion may itself start a new request without
    // disturbing this lookup.
    UploadCompletion completion = std::move(found->second);
    completions_->erase(found);
    // The map is dropped with its last entry, so a null pointer means that no request is waiting.
    // found must not be used from here on.
    if (completions_->empty())
        completions_.reset();
    std::optional<Data> signature;
    if (const auto *d = response["signature"].asData())
        signature = *d;
    // An answer without a success field counts as failed. The error argument is always nullopt
    // here, so the flag is the only sign of a failure, and the path argument is left empty.
    if (completion)
        completion({}, response["success"].asBool().value_or(false), std::nullopt, text(response, "owner-id"),
                   signature, text(response, "url-string-key"));
}

// Returns false if encoding fails or start has not created the service. Both log lines use the
// redacted form, so file data and signatures appear only as byte counts.
bool ZQKTransferAgentTellisInterface::sendTellisMessage(const Value &dictionary) {
    logInfo(kCategory,
            " SENDING Remote Attachment Tellis Message with content " + redactedDescription(dictionary));
    auto bytes = encodeMessage(dictionary);
    if (!bytes.ok() || !service_) {
        logWarning(kCategory, "Cannot send the remote attachment message");
        return false;
    }
    std::string identifier;
    platform::Error error;
    // The returned value covers only handing the message to the service; didSendWithSuccess logs
    // the outcome reported for an identifier.
    const bool sent = service_->sendData(*bytes, {tellis::TellisDefaultPairedDevice}, kRelayPriority, Value(),
                                         &identifier, &error);
    logInfo(kCategory, "Sending message to local account (identifier " + identifier + ")  (error " +
                           (sent ? std::string("(null)") : error.description()) + ")  (messageDict " +
                           redactedDescription(dictionary) + ") success: " + (sent ? "YES" : "NO"));
    return sent;
}

} // namespace zqkagent
