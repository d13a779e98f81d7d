/*
 * Serves upload and download requests from entitled clients over XPC. startAgent starts the relay
 * and the server; a message from an accepted peer becomes a shared Request that holds a
 * transaction and one unit of the relay's transfer count, and is then handled on the main queue.
 * Uploads are checked, encrypted on demand and passed to the transfer controller, while downloads
 * are checked, received and decrypted if a key came along. Progress travels as separate messages.
 * The outcomes handled here end in finishRequest, which must run once per request to keep the
 * count balanced.
 */
#include <ZQKTransferAgent/agent.h>

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/encryption_controller.h>
#include <ZQKTransferAgent/logging.h>
#include <ZQKTransferAgent/paths.h>
#include <ZQKTransferAgent/tellis_interface.h>
#include <ZQKTransferAgent/transfer_controller.h>

#include <ZQKFoundation/errors.h>
#include <ZQKFoundation/file_manager.h>
#include <ZQKFoundation/xpc_server.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/device_root.h>
#include <foundation/path.h>
#include <sandbox/sandbox.h>
#include <xpc/event_stream.h>
#include <xpc/service.h>

#include <cerrno>
#include <sys/stat.h>

namespace zqkagent {

using platform::Data;
using platform::Error;
using platform::xpc::ConnectionRef;
using platform::xpc::Message;

namespace {

constexpr const char *kCategory = "Agent";

// One client message with what it needs until it is answered. The callbacks share it through a
// shared_ptr, because the handlers return long before a transfer completes. The transaction stays
// open until finishRequest resets it.
struct Request {
    ConnectionRef connection;
    Message message;
    std::shared_ptr<platform::xpc::Transaction> transaction;
};

// Copies the string out of the message, so the result doesn't depend on the message's lifetime; a
// null from the message becomes nullopt.
std::optional<std::string> text(const Message &m, std::string_view key) {
    if (const auto *t = m.string(key))
        return *t;
    return std::nullopt;
}

std::optional<Data> data(const Message &m, std::string_view key) {
    if (const auto *d = m.data(key))
        return *d;
    return std::nullopt;
}

// Type 1 lets a client tell progress from other messages. The speed is sent as 0, since the
// callers drop the third number the controller reports. The result of the send is ignored, so a
// client that has gone away doesn't disturb the transfer.
void sendProgress(const ConnectionRef &connection, const char *what, uint64_t done, uint64_t total) {
    logInfo(kCategory,
            std::string(what) + " (" + std::to_string(done) + " of " + std::to_string(total) + ")");
    Message progress;
    progress.setInt64(kMessageTypeKey, 1)
        .setInt64(kTransferredBytesKey, static_cast<int64_t>(done))
        .setInt64(kTotalBytesKey, static_cast<int64_t>(total))
        .setInt64(kTransferSpeedKey, 0);
    (void)connection->send(progress);
}

// Sends the one reply, ends the request's transaction and gives back its unit of the count.
void finishRequest(Request &request, Message reply, bool upload) {
    (void)request.connection->reply(request.message, reply);
    // The transaction ends only after the reply has been handed to the connection, so it covers
    // the answer too.
    request.transaction.reset();
    auto &count = ZQKTransferAgentTellisInterface::sharedInstance();
    count.decrementTransferCount();
    // The test follows the decrement, so the last request sees 0 and schedules the idle check.
    // With another one still pending, say a count going from 2 to 1, nothing is scheduled here.
    if (count.currentTransfers() <= 0) {
        if (!upload)
            logInfo(kCategory, "No Transfers remain, we will shut down in 10 seconds");
        count.scheduleIdleCheck();
    }
}

// Answers an upload refused before any transfer began, so the reply holds just the success flag
// and the archived error, with no size, signature or key.
Message failure(const Error &error) {
    Message reply;
    reply.setBool(kSuccessKey, false);
    reply.setData(kErrorKey, zqk::archivedError(error));
    return reply;
}

// The device path of a regular file the peer may read, or the POSIX error to answer.
platform::Result<std::string> readableFile(const platform::xpc::PeerIdentity &peer, const std::string &path) {
    // A POSIX error from resolving the path is passed on as it is; an error of another domain
    // becomes EACCES, so callers get a POSIX error either way.
    auto resolved = resolvedDevicePath(path);
    if (!resolved.ok())
        return resolved.error().domain() == platform::kPOSIXErrorDomain ? resolved.error()
                                                                        : Error::posix(EACCES, path);
    auto host = platform::device::hostPath(*resolved);
    struct stat st {};
    if (!host.ok() || ::stat(host->c_str(), &st) != 0)
        return Error::posix(ENOENT, path);
    // The order of the tests decides the error: a missing file has already given ENOENT, a folder
    // gives EISDIR, and anything else that isn't a regular file, such as a socket, gets EACCES
    // like a file the peer may not read. The sandbox is asked about the peer, since it is the
    // agent that goes on to use the file.
    if (S_ISDIR(st.st_mode))
        return Error::posix(EISDIR, path);
    if (!S_ISREG(st.st_mode) ||
        !platform::sandbox::check(peer, platform::sandbox::Operation::ReadData, *host))
        return Error::posix(EACCES, path);
    return resolved;
}

// The device path to download to, in a folder the peer may write, or the POSIX error to answer.
platform::Result<std::string> writableTarget(const platform::xpc::PeerIdentity &peer,
                                             const std::string &path) {
    auto target = resolvedTargetPath(path);
    if (!target.ok())
        return target.error().domain() == platform::kPOSIXErrorDomain ? target.error()
                                                                      : Error::posix(EACCES, path);
    // The folder and the target are mapped separately: the folder must exist and be writable,
    // while a link at the target itself is not followed.
    auto folderHost = platform::device::hostPath(platform::deletingLastPathComponent(*target));
    auto host = platform::device::hostPath(*target, platform::device::FollowLast::No);
    struct stat st {};
    if (!folderHost.ok() || !host.ok() || ::stat(folderHost->c_str(), &st) != 0)
        return Error::posix(ENOENT, path);
    if (!S_ISDIR(st.st_mode))
        return Error::posix(ENOTDIR, path);
    // A missing target is fine, as the download is yet to create it. lstat looks at the entry
    // itself, so a link to a folder doesn't count as a folder.
    if (::lstat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Error::posix(EISDIR, path);
    // The permission is asked for the folder, because the file may not exist yet.
    if (!platform::sandbox::check(peer, platform::sandbox::Operation::WriteData, *folderHost))
        return Error::posix(EACCES, path);
    return target;
}

// Builds the reply for plain and encrypted uploads and for a failed encryption. encryptedPath is
// set only when a temporary encrypted copy was sent; that copy is removed after the reply, so a
// failed removal is logged and can't change the answer.
void uploadCompleted(const std::shared_ptr<Request> &request, const std::optional<std::string> &encryptedPath,
                     const std::optional<Data> &key, const std::string &path, bool success,
                     const std::optional<Error> &error, const std::optional<std::string> &requestor,
                     const std::optional<Data> &signature, const std::optional<std::string> &url) {
    Message reply;
    zqk::setIfPresent(reply, "ownerID", requestor);
    zqk::setIfPresent(reply, kRequestURLStringKey, url);
    zqk::setIfPresent(reply, kSignatureKey, signature);
    zqk::setIfPresent(reply, kEncryptionKeyKey, key);
    reply.setBool(kSuccessKey, success);
    // The size is read from the file that was sent, which for an encrypted upload is the encrypted
    // copy. It stays 0 after a failure or when the attributes can't be read.
    int64_t size = 0;
    if (success)
        if (auto attributes = zqk::fileAttributes(path); attributes.ok())
            size = static_cast<int32_t>(attributes->size);
    reply.setInt64(kFileSizeReplyKey, size);
    if (error)
        reply.setData(kErrorKey, zqk::archivedError(*error));
    finishRequest(*request, std::move(reply), true);
    if (encryptedPath) {
        logInfo(kCategory, "Cleaning up encrypted attachment path: " + *encryptedPath);
        if (auto removed = zqk::removeTemporaryPath(*encryptedPath); !removed.ok())
            logWarning(kCategory, "Error cleaning up encrypted attachment path: " + *encryptedPath +
                                      "  error: " + removed.error().description());
    }
}

// Checks the path with the peer's rights, then the size, and hands the file on. The transfer
// itself goes on in callbacks, so a return from here doesn't mean that the request is finished.
void handleUpload(const std::shared_ptr<Request> &request) {
    const Message &m = request->message;
    const bool encrypt = m.boolean(kEncryptFileKey).value_or(false);
    const std::string transferURL = text(m, kTransferURLKey).value_or("");
    const std::string id = text(m, kIDKey).value_or("");
    const std::string topic = text(m, kTopicKey).value_or("");
    auto path = readableFile(*request->connection->peer(), transferURL);
    if (!path.ok()) {
        logWarning(kCategory, "Refusing upload of " + transferURL + ": " + path.error().description());
        return finishRequest(*request, failure(path.error()), true);
    }
    auto attributes = zqk::fileAttributes(*path);
    logInfo(kCategory,
            "File attributes are: size " + (attributes.ok() ? std::to_string(attributes->size) : "?") +
                "  (error: " + (attributes.ok() ? std::string("(null)") : attributes.error().description()) +
                ")");
    // A file of exactly kMaximumUploadSize bytes still passes. The size compared is that of the
    // original file, before any encryption.
    if (attributes.ok() && attributes->size > kMaximumUploadSize) {
        logInfo(kCategory,
                "  ** File is too large - failing, over max size of: " + std::to_string(kMaximumUploadSize));
        return finishRequest(*request, failure(Error(zqk::ZQKTransferServicesErrorDomain, kFileTooLarge)),
                             true);
    }
    logInfo(kCategory, " => File passes file size restrictions");
    auto connection = request->connection;
    if (!encrypt) {
        logInfo(kCategory, "Sending file directly");
        ZQKTransferAgentController::sharedInstance().sendFilePath(
            *path, topic, id,
            [connection](uint64_t done, uint64_t total, uint64_t) {
                sendProgress(connection, "Update progress update", done, total);
            },
            [request](const std::string &sent, bool ok, const std::optional<Error> &error,
                      const std::optional<std::string> &requestor, const std::optional<Data> &signature,
                      const std::optional<std::string> &url) {
                // The two empty values mean that there is no temporary copy to remove and no key
                // to report.
                uploadCompleted(request, std::nullopt, std::nullopt, sent, ok, error, requestor, signature,
                                url);
            });
        return;
    }
    logInfo(kCategory, "Sending file for encryption");
    // Encryption and upload are two asynchronous steps. The key made by the first is carried
    // through the second, because the client learns it only from the final reply.
    ZQKTransferEncryptionController::sharedInstance().encryptURL(
        *path, [request, connection, topic, id](const std::optional<std::string> &, bool ok,
                                                const std::optional<std::string> &output,
                                                const std::optional<Data> &key, int64_t result) {
            // The encryption's result number becomes the code of the error in the reply. The empty
            // path is never looked up, since success is false.
            if (!ok || !output) {
                // Nothing encrypted is nothing to send: answered now, no upload.
                return uploadCompleted(request, std::nullopt, std::nullopt, {}, false,
                                       Error(zqk::ZQKTransferServicesErrorDomain, result), std::nullopt,
                                       std::nullopt, std::nullopt);
            }
            ZQKTransferAgentController::sharedInstance().sendFilePath(
                *output, topic, id,
                [connection](uint64_t done, uint64_t total, uint64_t) {
                    sendProgress(connection, "Upload progress update", done, total);
                },
                [request, output,
                 key](const std::string &sent, bool success, const std::optional<Error> &error,
                      const std::optional<std::string> &requestor, const std::optional<Data> &signature,
                      const std::optional<std::string> &url) {
                    // Passing output as the encrypted path has the temporary copy removed whether
                    // the upload succeeded or not.
                    uploadCompleted(request, output, key, sent, success, error, requestor, signature, url);
                });
        });
}

// The path in the reply depends on the outcome: the requested one after a refusal, the decrypted
// file's after a decryption, otherwise the one the controller reported.
void downloadAnswer(const std::shared_ptr<Request> &request, const std::string &transferID,
                    const std::string &path, bool success, const std::optional<Error> &error) {
    Message reply;
    reply.setString(kTransferIDKey, transferID);
    reply.setString(kPathKey, path);
    reply.setBool(kSuccessKey, success);
    if (error)
        reply.setData(kErrorKey, zqk::archivedError(*error));
    finishRequest(*request, std::move(reply), false);
}

void handleDownload(const std::shared_ptr<Request> &request) {
    const Message &m = request->message;
    const auto signature = data(m, kSignatureKey).value_or(Data{});
    const auto key = data(m, kDecryptionKeyKey);
    const std::string owner = text(m, kOwnerIDKey).value_or("");
    const auto url = text(m, kURLStringKey);
    const std::string receivePath = text(m, kReceivePathKey).value_or("");
    const std::string transferID = text(m, kTransferIDKey).value_or("");
    // An unsigned size is taken as it is; otherwise a signed one is used, with negatives raised to
    // 0. So a signed 4096 stays 4096 and -5 becomes 0, where a bare cast would turn it into a huge
    // number.
    const uint64_t size =
        m.uint64(kFileSizeRequestKey)
            .value_or(static_cast<uint64_t>(std::max<int64_t>(0, m.int64(kFileSizeRequestKey).value_or(0))));
    const std::string topic = text(m, kTopicKey).value_or("");
    auto target = writableTarget(*request->connection->peer(), receivePath);
    if (!target.ok()) {
        logWarning(kCategory, "Refusing download to " + receivePath + ": " + target.error().description());
        // The refusal repeats the path as the client wrote it, as there is no resolved target to
        // report.
        return downloadAnswer(request, transferID, receivePath, false, target.error());
    }
    auto connection = request->connection;
    // Taken from the path as requested and not from the resolved target, so decryption is given
    // the client's own file name.
    const std::string outputName = platform::lastPathComponent(receivePath);
    ZQKTransferAgentController::sharedInstance().receiveFileTransfer(
        transferID, topic, *target, url, owner, signature, size,
        [connection](uint64_t done, uint64_t total, uint64_t) {
            sendProgress(connection, "Download progress update", done, total);
        },
        [request, key, outputName](const std::string &id, const std::string &path, bool success,
                                   const std::optional<Error> &error) {
            // A failure is answered at once, and so is a success without a key; an empty key
            // counts as none.
            if (!success || !key || key->empty())
                return downloadAnswer(request, id, path, success, error);
            ZQKTransferEncryptionController::sharedInstance().decryptURL(
                path, key, outputName,
                [request, id, path](const std::optional<std::string> &, bool ok,
                                    const std::optional<std::string> &output, int64_t result) {
                    if (!ok) {
                        // The downloaded file stays where it was asked for.
                        return downloadAnswer(request, id, path, false,
                                              Error(zqk::ZQKTransferServicesErrorDomain, result));
                    }
                    // The client is answered with the decrypted file's path first, and only then
                    // is the encrypted download removed. A failed removal is therefore just
                    // logged.
                    downloadAnswer(request, id, *output, true, std::nullopt);
                    if (auto removed = zqk::removeFile(path); !removed.ok())
                        logWarning(kCategory, "Error cleaning up encrypted attachment path: " + path +
                                                  "  error: " + removed.error().description());
                });
        });
}

} // namespace

// A peer without an identity is refused like one without the entitlement, and logged as pid 0. The
// upload and download handlers dereference the identity without a test and rely on this check.
bool acceptPeer(const ConnectionRef &peer) {
    const auto &identity = peer->peer();
    if (identity && identity->hasEntitlement(kClientEntitlement))
        return true;
    logWarning(kCategory, "Refusing a connection from pid " + std::to_string(identity ? identity->pid : 0) +
                              " without the entitlement " + kClientEntitlement);
    return false;
}

void ZQKTransferAgent_peer_event_handler(const ConnectionRef &peer, const platform::xpc::Event &event) {
    // An error event carries no request, so it takes no unit of the count and gets no reply.
    if (event.isError())
        return;
    const Message *message = event.message();
    if (!message) {
        logWarning(kCategory, "A peer sent an event that is no dictionary; cancelling that peer");
        peer->cancel();
        return;
    }
    // The message is copied into the request, as the handler runs later, after this event is gone.
    auto request =
        std::make_shared<Request>(Request{peer, *message, std::make_shared<platform::xpc::Transaction>()});
    // Counted before the work is queued, so a request still waiting on the main queue keeps the
    // count above 0 and another one finishing meanwhile doesn't schedule the idle check.
    ZQKTransferAgentTellisInterface::sharedInstance().incrementTransferCount();
    platform::Queue::main()->async([request] {
        // A message without the send flag is treated as a download.
        if (request->message.boolean(kIsSendKey).value_or(false))
            handleUpload(request);
        else
            handleDownload(request);
    });
}

// The relay is started before the server exists, so it is already running when the first peer
// connects. A null result means that the server couldn't be created.
std::shared_ptr<zqk::ZQKXPCServer> startAgent() {
    auto &relay = ZQKTransferAgentTellisInterface::sharedInstance();
    relay.start();
    logInfo(kCategory, "ZQKTransferAgent woke up");
    // The content of these notifications isn't used, so the handler is empty.
    platform::xpc::EventStreams::setHandler(platform::xpc::kNotifyMatchingStream, platform::Queue::main(),
                                            [](const Message &) {});
    zqk::ZQKXPCServer::Handlers handlers;
    handlers.acceptPeer = acceptPeer;
    handlers.peerEvent = ZQKTransferAgent_peer_event_handler;
    handlers.authPortDied = [] {
        logWarning(kCategory, "ZQKTransferAgent auth port died");
        agentExit(-1);
    };
    auto server = zqk::ZQKXPCServer::create(kServiceName, platform::Queue::main(), std::move(handlers));
    if (!server.ok()) {
        logWarning(kCategory,
                   std::string("ZQKTransferAgent: Could not create server with name ") + kServiceName);
        return nullptr;
    }
    (*server)->resume();
    return *server;
}

// Server events and request handling run on the main queue, so nothing is served until the run
// loop starts. The local pointer holds the server for as long as the loop runs; a failed start
// returns -1 without entering it.
int runAgent() {
    platform::xpc::Service::checkIn();
    auto server = startAgent();
    if (!server)
        return -1;
    platform::RunLoop::main().run();
    return 0;
}

} // namespace zqkagent
