// One upload or download through the media-transfer service: registration, a token request, the
// put or get, up to three retries (after 0, 5 and 5 s) on the service's retry hint or a network
// error, and one re-authorisation (a fresh transfer) when the service asks for it.
//
// Invariants: the caller's completion runs exactly once per transfer, on the main queue (a second
// call is logged and dropped); a failed token request never reaches the service; the token is never
// logged; delays run on the platform clock.
#pragma once

#include <Blocvault/controller.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zqkagent {

// (transferred bytes, total bytes, speed)
using ProgressBlock = std::function<void(uint64_t, uint64_t, uint64_t)>;
// (path, success, error, requestor identifier, signature, request URL string)
using UploadCompletion = std::function<void(
    const std::string &, bool, const std::optional<platform::Error> &, const std::optional<std::string> &,
    const std::optional<platform::Data> &, const std::optional<std::string> &)>;
// (transfer identifier, path, success, error)
using DownloadCompletion = std::function<void(const std::string &, const std::string &, bool,
                                              const std::optional<platform::Error> &)>;

// The network-error test of the retry decision.
bool isNetworkError(const std::optional<platform::Error> &error);
// The service's request URL for an answered URL and requestor: "<url>/<requestor>" when the URL holds
// "://", else "http://<url>/<requestor>"; none without a URL.
std::optional<std::string> serviceRequestURL(const std::optional<std::string> &answered,
                                             const std::string &requestor);

class ZQKTransferAgentController {
public:
    static ZQKTransferAgentController &sharedInstance();

    void sendFilePath(const std::string &path, const std::string &topic, const std::string &transferID,
                      ProgressBlock progress, UploadCompletion completion);
    void receiveFileTransfer(const std::string &transferID, const std::string &topic, const std::string &path,
                             const std::optional<std::string> &requestURLString, const std::string &ownerID,
                             const platform::Data &signature, uint64_t fileSize, ProgressBlock progress,
                             DownloadCompletion completion);

    struct Upload;
    struct Download;

private:
    ZQKTransferAgentController() = default;
    std::shared_ptr<blocvault::BlocvaultController> controller();
    std::shared_ptr<blocvault::BlocvaultController> controller_;
};

} // namespace zqkagent
