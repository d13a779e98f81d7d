// The media-transfer service's client. A file is registered (its size and signature filled in),
// then put with a request URL, a requestor identifier and an auth token, or got from its request URL.
//
// Wire: PUT "<request URL>/<signature hex>/<n>" for chunk n (1 MiB each; none for an empty file),
// then POST "<request URL>/<signature hex>/commit" with "X-Blocvault-Size" and "X-Blocvault-Chunks";
// GET "<request URL>/<signature hex>/<n>" for each chunk. Every request carries
// "Authorization: Bearer <token>" and "X-Blocvault-Requestor: <requestor>".
//
// Invariants:
// - Every file's completion is called exactly once per put or get, before the request's completion,
//   all on the controller's queue: 401 sets re-authorisation needed, a 5xx the retry hint, a network
//   failure passes the platform's error on; any other status fails with BlocvaultErrorDomain and the
//   status as code.
// - A get writes only into a temporary file beside the path, renamed onto it once it is whole and
//   its signature verified; a failure leaves the path as it was.
// - The token is never logged.
#pragma once

#include <net/url_session.h>

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blocvault {

inline constexpr const char *BlocvaultErrorDomain = "BlocvaultErrorDomain";
inline constexpr size_t kChunkSize = 1 << 20;
inline constexpr uint8_t kSignatureVersion = 0x01;

enum BlocvaultError : int64_t {
    kBlocvaultNotRegistered = 1,
    kBlocvaultReadFailed = 2,
    kBlocvaultWriteFailed = 3,
    kBlocvaultVerifyFailed = 4, // the got bytes do not match size or signature
    kBlocvaultNoRequestURL = 5,
};

struct BlocvaultFile;
using BlocvaultFileRef = std::shared_ptr<BlocvaultFile>;
using BlocvaultFileList = std::vector<BlocvaultFileRef>;

struct BlocvaultFile {
    enum class Direction { Put, Get };
    using Progress = std::function<void(double fraction)>;
    // (file, success, retry hint, re-authorisation needed, error)
    using Completion = std::function<void(const BlocvaultFileRef &, bool, bool, bool,
                                          const std::optional<platform::Error> &)>;

    Direction direction = Direction::Put;
    std::string identifier;
    std::string localPath; // device path
    platform::Data signature;
    uint64_t fileSize = 0;
    std::optional<std::string> requestURL;
    std::string requestorID;
    std::string authToken;
    int encryptionBehavior = 1;
    Progress progressBlock;
    Completion completionBlock;

    // "<BlocvaultFile id=... path=... size=...>" (never the token).
    std::string description() const;
};

// Lowercase hex of the signature.
std::string signatureHex(const platform::Data &signature);
// 0x01 + SHA-256 of the file at the device path.
platform::Result<platform::Data> fileSignature(const std::string &path);

class BlocvaultController : public std::enable_shared_from_this<BlocvaultController> {
public:
    // (files, success, error)
    using RequestCompletion =
        std::function<void(const BlocvaultFileList &, bool, const std::optional<platform::Error> &)>;

    static std::shared_ptr<BlocvaultController> make(platform::QueueRef queue = platform::Queue::main());
    ~BlocvaultController();

    // Fills in each put file's signature and size; false (registering none) when a put file is
    // missing or no regular file. Get files are taken as they are.
    bool registerFiles(const BlocvaultFileList &files);
    void unregisterFiles(const BlocvaultFileList &files);
    bool isRegistered(const BlocvaultFileRef &file) const;

    void putFiles(const BlocvaultFileList &files, const std::optional<std::string> &requestURL,
                  const std::string &requestorID, const std::string &authToken, RequestCompletion completion);
    void getFiles(const BlocvaultFileList &files, const std::optional<std::string> &requestURL,
                  const std::string &requestorID, const std::string &authToken, RequestCompletion completion);

    struct Transfer;

private:
    explicit BlocvaultController(platform::QueueRef queue);
    void run(const BlocvaultFileList &files, RequestCompletion completion);

    platform::QueueRef queue_;
    platform::net::URLSessionRef session_;
    std::vector<BlocvaultFileRef> registered_;
};

} // namespace blocvault
