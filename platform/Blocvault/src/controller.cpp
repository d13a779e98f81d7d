/*
 * Transfers registered files in 1 MiB chunks, one file at a time with up to four of its chunks
 * under way. putFiles and getFiles both lead to run, which starts a Transfer on the controller's
 * queue. There nextFile opens a file, nextChunk and send issue its requests, chunkEnded takes the
 * answers, and commit or verifyAndRename completes it. Each file's outcome, good or bad, passes
 * through finishFile, which reports it and moves on to the next file. Session callbacks hop back
 * onto the queue before touching the Transfer's state.
 */
#include <Blocvault/controller.h>

#include "hooks.h"

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/uuid.h>
#include <net/url_error.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blocvault {

// While true, registerFiles fails at once and changes nothing.
std::atomic<bool> detail::refuseRegistration{false};

using platform::Data;
using platform::Error;
using platform::net::HTTPURLResponse;
using platform::net::URLRequest;

namespace {

// Room in a reply beyond one full chunk; see the session's maximumReplyLength.
constexpr size_t kReplySlack = 64 * 1024;
// Chunks under way at once: each is an exchange of its own, so one at a time would wait out every
// round trip in turn.
constexpr size_t kChunksInFlight = 4;

// Rounds up and gives at least one: 1048576 bytes make 1 chunk, 1048577 make 2. An empty file also
// counts as one chunk, with a length of 0.
size_t chunkCount(uint64_t size) { return std::max<size_t>(1, (size + kChunkSize - 1) / kChunkSize); }

Error blocvaultError(BlocvaultError code, std::string what) {
    return Error::make(BlocvaultErrorDomain, code, std::move(what));
}

} // namespace

// The state of one put or get call over its list of files. No one holds it but the queued blocks
// and pending callbacks, which capture it by shared_ptr; it in turn holds the controller, which
// therefore outlives the transfer.
struct BlocvaultController::Transfer : std::enable_shared_from_this<Transfer> {
    std::shared_ptr<BlocvaultController> owner;
    BlocvaultFileList files;
    RequestCompletion completion;
    // Position of the current file; equal to files.size() once all are done, when file() must not
    // be called.
    size_t index = 0;
    bool allSucceeded = true;
    // Error of the first file that failed; later failures do not replace it.
    std::optional<Error> firstError;
    // The file under way: chunks sent, answered and under way, and its generation, which a finished
    // file moves on so that answers still under way for it are dropped.
    size_t sent = 0, answered = 0, inFlight = 0, chunks = 0;
    uint64_t bytesDone = 0, generation = 0;
    int fd = -1;
    // temporaryHostPath is non-empty only while there is a temporary file that closeFile must
    // remove.
    std::string hostPath, temporaryHostPath;

    // Covers a transfer released before its file finished: the descriptor is closed and the
    // partial file removed.
    ~Transfer() { closeFile(); }

    BlocvaultFile &file() { return *files[index]; }

    // Can be called repeatedly, as both members are reset. After a successful rename
    // temporaryHostPath is already empty, so nothing is unlinked.
    void closeFile() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!temporaryHostPath.empty())
            ::unlink(temporaryHostPath.c_str());
        temporaryHostPath.clear();
    }

    void nextFile() {
        if (index >= files.size()) {
            // The completion is moved out before the call, so the transfer no longer holds what it
            // captured.
            RequestCompletion done = std::move(completion);
            if (done)
                done(files, allSucceeded, firstError);
            return;
        }
        // Counters start afresh for each file, but generation does not: resetting it could make a
        // late answer for an earlier file look current.
        sent = answered = inFlight = 0;
        bytesDone = 0;
        chunks = chunkCount(file().fileSize);
        // Registration is looked up when the file's turn comes, so a file unregistered while
        // waiting fails here without a request.
        if (!owner->isRegistered(files[index]))
            return finishFile(false, false, false,
                              blocvaultError(kBlocvaultNotRegistered, "file not registered"));
        if (!file().requestURL)
            return finishFile(false, false, false, blocvaultError(kBlocvaultNoRequestURL, "no request URL"));
        auto host = platform::device::hostPath(file().localPath);
        if (!host.ok())
            return finishFile(false, false, false, host.error());
        hostPath = *host;
        if (file().direction == BlocvaultFile::Direction::Put) {
            fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
        } else {
            // Being in the same directory keeps the temporary file on the same file system, which
            // rename needs. O_EXCL refuses an existing name, and the random UUID keeps concurrent
            // gets of one path apart.
            temporaryHostPath = hostPath + ".blocvault-" + platform::UUID::random().uuidString();
            fd =
                ::open(temporaryHostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            // The open failed, so this transfer created nothing and closeFile must not unlink that
            // name.
            if (fd < 0)
                temporaryHostPath.clear();
        }
        if (fd < 0)
            return finishFile(false, false, false,
                              Error::posix(errno, file().localPath)
                                  .setUnderlyingError(blocvaultError(kBlocvaultReadFailed, "cannot open")));
        nextChunk();
    }

    std::string chunkURL(const std::string &last) const {
        std::string base = *files[index]->requestURL;
        // Trailing slashes are dropped so that the joined URL has single ones: base "a/b//" and
        // last "3" give "a/b/<hex>/3".
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        return base + "/" + signatureHex(files[index]->signature) + "/" + last;
    }

    // Gives nullopt when the URL cannot be parsed; the callers then finish the file with
    // URLErrorBadURL.
    std::optional<URLRequest> request(const std::string &method, const std::string &last) {
        auto r = URLRequest::fromString(chunkURL(last));
        if (!r)
            return std::nullopt;
        r->setHTTPMethod(method);
        r->setValue("Bearer " + file().authToken, "Authorization");
        r->setValue(file().requestorID, "X-Blocvault-Requestor");
        return r;
    }

    // Every chunk is full but the last: 2621440 bytes give 1048576, 1048576 and 524288. Capping
    // the offset at the file size keeps the unsigned subtraction from wrapping.
    uint64_t chunkLength(size_t n) {
        const uint64_t offset = uint64_t(n) * kChunkSize;
        return std::min<uint64_t>(kChunkSize, file().fileSize - std::min(file().fileSize, offset));
    }

    // Keeps up to kChunksInFlight chunks under way; once every chunk is answered, commits or verifies.
    void nextChunk() {
        const bool put = file().direction == BlocvaultFile::Direction::Put;
        // Answers are compared, not sends, so the file is not completed while a chunk is still
        // under way.
        if (answered == chunks)
            return put ? commit() : verifyAndRename();
        // With 10 chunks the first call sends 0 to 3, and each answer then lets one more out. A
        // failed send has already finished this file and perhaps begun another, so the loop must
        // stop at once.
        while (inFlight < kChunksInFlight && sent < chunks)
            if (!send(sent++, put))
                return;
    }

    // Starts the exchange for chunk n. False means that finishFile has already run.
    bool send(size_t n, bool put) {
        auto r = request(put ? "PUT" : "GET", std::to_string(n));
        if (!r) {
            finishFile(false, false, false,
                       platform::net::urlError(platform::net::URLErrorBadURL, chunkURL(std::to_string(n))));
            return false;
        }
        auto self = shared_from_this();
        // The generation is captured by value as it is now. If chunk 0 fails at generation 0,
        // finishFile moves it to 1, and answers still to come for chunks 1 to 3 carry 0 and are
        // dropped before they touch the next file's counters or descriptor.
        auto after = [self, n, generation = generation](
                         const Data &body, const std::shared_ptr<const HTTPURLResponse> &response,
                         const std::optional<Error> &error) {
            self->owner->queue_->async([self, n, generation, body, response, error] {
                if (generation == self->generation)
                    self->chunkEnded(n, body, response, error);
            });
        };
        ++inFlight;
        if (put) {
            Data piece(static_cast<size_t>(chunkLength(n)));
            // pread takes its own offset, so no file position is shared between chunks. A short
            // read means that the file no longer has the length found at registration, and it
            // fails the file.
            if (!piece.empty() &&
                ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(n * kChunkSize)) !=
                    static_cast<ssize_t>(piece.size())) {
                finishFile(false, false, false,
                           blocvaultError(kBlocvaultReadFailed, "file changed or unreadable"));
                return false;
            }
            r->setValue("application/octet-stream", "Content-Type");
            owner->session_->uploadTaskWithRequestFromData(*r, std::move(piece), after)->resume();
        } else {
            owner->session_->dataTaskWithRequest(*r, after)->resume();
        }
        return true;
    }

    // Whether the exchange succeeded; otherwise the file has been finished.
    bool judge(const std::shared_ptr<const HTTPURLResponse> &response, const std::optional<Error> &error) {
        if (error) {
            finishFile(false, false, false, error);
            return false;
        }
        // No response and no error gives status 0, which fails with neither hint. A 503 sets the
        // retry hint, a 401 the re-authorisation flag.
        const int status = response ? response->statusCode() : 0;
        if (status >= 200 && status < 300)
            return true;
        Error failure(BlocvaultErrorDomain, status);
        finishFile(false, status >= 500, status == 401, failure);
        return false;
    }

    void chunkEnded(size_t n, const Data &body, const std::shared_ptr<const HTTPURLResponse> &response,
                    const std::optional<Error> &error) {
        // Runs only for answers of the current generation, so the count belongs to this file.
        --inFlight;
        if (!judge(response, error))
            return;
        const uint64_t expected = chunkLength(n);
        if (file().direction == BlocvaultFile::Direction::Get) {
            // The size must match exactly before writing, since a short body would leave a gap and
            // a long one would run into the next chunk's range.
            if (body.size() != expected)
                return finishFile(false, false, false,
                                  blocvaultError(kBlocvaultVerifyFailed, "chunk of the wrong size"));
            // Chunks may be answered in any order; each goes to its own offset, chunk 2 at 2097152
            // even when it comes first.
            if (::pwrite(fd, body.data(), body.size(), static_cast<off_t>(n * kChunkSize)) !=
                static_cast<ssize_t>(body.size()))
                return finishFile(false, false, false, blocvaultError(kBlocvaultWriteFailed, "cannot write"));
        }
        ++answered;
        bytesDone += expected;
        // An empty file is left out to avoid dividing by zero; finishFile reports its 1.0. For
        // other files the fraction reaches 1.0 before the commit or verification, so it does not
        // mean success.
        if (file().progressBlock && file().fileSize > 0)
            file().progressBlock(static_cast<double>(bytesDone) / static_cast<double>(file().fileSize));
        nextChunk();
    }

    // Reached only when every chunk of a put has been answered with a 2xx status. No other
    // exchange for the file is then under way, so the callback needs no generation check.
    void commit() {
        auto r = request("POST", "commit");
        if (!r)
            return finishFile(false, false, false,
                              platform::net::urlError(platform::net::URLErrorBadURL, chunkURL("commit")));
        r->setValue(std::to_string(file().fileSize), "X-Blocvault-Size");
        r->setValue(std::to_string(chunks), "X-Blocvault-Chunks");
        auto self = shared_from_this();
        owner->session_
            ->dataTaskWithRequest(*r,
                                  [self](const Data &, const std::shared_ptr<const HTTPURLResponse> &response,
                                         const std::optional<Error> &error) {
                                      self->owner->queue_->async([self, response, error] {
                                          if (self->judge(response, error))
                                              self->finishFile(true, false, false, std::nullopt);
                                      });
                                  })
            ->resume();
    }

    void verifyAndRename() {
        // The data is flushed before the rename, so that the final name does not come to stand for
        // contents not yet written out.
        if (::fsync(fd) != 0)
            return finishFile(false, false, false, blocvaultError(kBlocvaultWriteFailed, "cannot write"));
        ::close(fd);
        fd = -1;
        // fileSignature takes a device path, so the host path has to be mapped back first.
        auto devicePath = platform::device::devicePath(temporaryHostPath);
        auto signature =
            devicePath.ok() ? fileSignature(*devicePath) : platform::Result<Data>(devicePath.error());
        // Checked before the rename, so a mismatch leaves the file at the final path untouched;
        // closeFile then removes the temporary one.
        if (!signature.ok() || *signature != file().signature)
            return finishFile(false, false, false,
                              blocvaultError(kBlocvaultVerifyFailed, "signature mismatch"));
        if (::rename(temporaryHostPath.c_str(), hostPath.c_str()) != 0)
            return finishFile(false, false, false, Error::posix(errno, file().localPath));
        // The temporary name no longer exists; clearing it keeps closeFile from trying to unlink
        // it.
        temporaryHostPath.clear();
        finishFile(true, false, false, std::nullopt);
    }

    // The single exit for a file. It starts the next one before returning, so callers must return
    // at once: file(), fd and the counters may already belong to another file, or index may be
    // past the end.
    void finishFile(bool success, bool retryHint, bool reauthorize, const std::optional<Error> &error) {
        // Moved on before anything else, so that late answers for this file no longer match.
        ++generation;
        // Done before the completion is called, so the block finds the descriptor closed and no
        // temporary file left.
        closeFile();
        if (!success) {
            allSucceeded = false;
            if (!firstError)
                firstError = error;
        }
        if (success && file().progressBlock && file().fileSize == 0)
            file().progressBlock(1.0);
        BlocvaultFileRef current = files[index];
        // A copy: the block may replace itself on its file.
        if (BlocvaultFile::Completion completionBlock = current->completionBlock)
            completionBlock(current, success, retryHint, reauthorize, error);
        ++index;
        nextFile();
    }
};

std::shared_ptr<BlocvaultController> BlocvaultController::make(platform::QueueRef queue) {
    return std::shared_ptr<BlocvaultController>(new BlocvaultController(std::move(queue)));
}

BlocvaultController::BlocvaultController(platform::QueueRef queue) : queue_(std::move(queue)) {
    // Cookies are switched off entirely, so no reply can influence a later request through them;
    // authorisation travels in each request's header.
    auto configuration = platform::net::URLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.cookieStorage = nullptr;
    configuration.HTTPShouldSetCookies = false;
    // A get's reply carries a whole chunk, so the limit must exceed kChunkSize: 1048576 + 65536 =
    // 1114112 bytes.
    configuration.maximumReplyLength = kChunkSize + kReplySlack;
    session_ = platform::net::URLSession::sessionWithConfiguration(configuration);
}

// Transfers hold the controller, so this runs only once none is left.
BlocvaultController::~BlocvaultController() { session_->invalidateAndCancel(); }

bool BlocvaultController::registerFiles(const BlocvaultFileList &files) {
    if (detail::refuseRegistration)
        return false;
    // Signatures and sizes are gathered first and assigned in a second pass, so a failure on any
    // file leaves all of them unchanged and unregistered.
    std::vector<std::pair<Data, uint64_t>> filled;
    for (const auto &file : files) {
        if (file->direction != BlocvaultFile::Direction::Put)
            continue;
        auto attributes = platform::files::attributes(file->localPath);
        if (!attributes.ok() || attributes->type != platform::files::FileType::Regular)
            return false;
        auto signature = fileSignature(file->localPath);
        if (!signature.ok())
            return false;
        filled.emplace_back(std::move(signature).value(), attributes->size);
    }
    size_t i = 0;
    for (const auto &file : files) {
        if (file->direction == BlocvaultFile::Direction::Put) {
            file->signature = std::move(filled[i].first);
            // i advances only for put files, matching the order in which filled was built.
            file->fileSize = filled[i++].second;
        }
        // Registering a file again refreshes a put's signature and size without adding a second
        // entry.
        if (!isRegistered(file))
            registered_.push_back(file);
    }
    return true;
}

void BlocvaultController::unregisterFiles(const BlocvaultFileList &files) {
    for (const auto &file : files)
        std::erase(registered_, file);
}

bool BlocvaultController::isRegistered(const BlocvaultFileRef &file) const {
    // Compares pointers, so another BlocvaultFile with the same path is not registered.
    return std::find(registered_.begin(), registered_.end(), file) != registered_.end();
}

void BlocvaultController::putFiles(const BlocvaultFileList &files,
                                   const std::optional<std::string> &requestURL,
                                   const std::string &requestorID, const std::string &authToken,
                                   RequestCompletion completion) {
    // Written into the shared file objects, so callers see the values too. A missing URL is not
    // refused here but fails each file in nextFile.
    for (const auto &file : files) {
        file->requestURL = requestURL;
        file->requestorID = requestorID;
        file->authToken = authToken;
    }
    run(files, std::move(completion));
}

void BlocvaultController::getFiles(const BlocvaultFileList &files,
                                   const std::optional<std::string> &requestURL,
                                   const std::string &requestorID, const std::string &authToken,
                                   RequestCompletion completion) {
    // Direction is read from each file, not from the method called, so both methods can share one
    // path.
    putFiles(files, requestURL, requestorID, authToken, std::move(completion));
}

void BlocvaultController::run(const BlocvaultFileList &files, RequestCompletion completion) {
    auto transfer = std::make_shared<Transfer>();
    transfer->owner = shared_from_this();
    transfer->files = files;
    transfer->completion = std::move(completion);
    // Starting on the queue keeps even immediate failures, such as an unregistered file, reporting
    // there. An empty list goes straight to the completion with success.
    queue_->async([transfer] { transfer->nextFile(); });
}

} // namespace blocvault
