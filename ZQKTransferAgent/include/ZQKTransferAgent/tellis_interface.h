// The paired-device upload relay and the agent's transfer count. The wrist sends a gzip-compressed
// dictionary (command 1: "file-data", "file-name", "topic", "transfer-ID"); the phone uploads the
// bytes and answers command 2 ("sent-path", "success", "owner-id", "signature", "url-string-key",
// "transfer-ID"), absent values left out.
//
// Invariants:
// - Only traffic of the default paired device is read; anything undecodable, larger than
//   kMaximumUploadSize of file data or inflating past it (plus 1 MiB) is logged and dropped, and one
//   that names a "transfer-ID" is answered with "success" false.
// - The relayed file lies in a fresh private folder under a safe name and is removed once the
//   response is sent; each relayed upload holds one unit of the count and one XPC transaction.
// - The count and the map live on the main queue; at 0 the process exits 10 s later unless a
//   transfer came meanwhile.
#pragma once

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/transfer_controller.h>

#include <Tellis/service.h>

#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zqkagent {

inline constexpr size_t kMaximumRelayMessage = kMaximumUploadSize + (size_t(1) << 20);

// Ends the process (std::exit unless a test replaced it).
void agentExit(int status);
void setAgentExitHandler(std::function<void(int)> handler);

class ZQKTransferAgentTellisInterface : public tellis::TellisServiceDelegate,
                                        public std::enable_shared_from_this<ZQKTransferAgentTellisInterface> {
public:
    static ZQKTransferAgentTellisInterface &sharedInstance();
    // Opens the relay service (once).
    void start();

    bool isLocalDevicePresent() const { return true; }
    std::optional<std::string> localCompanionDevice() const { return std::nullopt; }

    void incrementTransferCount();
    void decrementTransferCount();
    int32_t currentTransfers();
    // At a count of 0 or less: the idle exit in 10 s, taken only if the count is still 0 then and no
    // transfer began meanwhile.
    void scheduleIdleCheck();

    void remoteUploadFileRequest(const std::string &path, const std::string &topic,
                                 const std::string &transferID, UploadCompletion completion);

    // Delegate of the relay service.
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const platform::Data &data,
                      const std::string &fromID, const tellis::TellisMessageContext &) override;
    void didSendWithSuccess(tellis::TellisService &, const tellis::TellisAccount &,
                            const std::string &identifier, bool success,
                            const std::optional<platform::Error> &) override;

    // The messages as bytes (encode, then gzip) and back (gunzip when gzip, bounded; decode).
    static platform::Result<platform::Data> encodeMessage(const platform::Value &dictionary);
    static platform::Result<platform::Value> decodeMessage(const platform::Data &bytes);

private:
    void handleUploadRequest(const platform::Value &request);
    void handleUploadResponse(const platform::Value &response);
    void sendUploadResponse(const std::string &sentPath, bool success,
                            const std::optional<std::string> &ownerID,
                            const std::optional<platform::Data> &signature,
                            const std::optional<std::string> &requestURLString,
                            const std::string &transferID);
    bool sendUploadRequest(const std::string &path, const std::string &topic, const std::string &transferID);
    bool sendTellisMessage(const platform::Value &dictionary);
    bool fromDefaultPairedDevice(const std::string &fromID) const;

    std::shared_ptr<tellis::TellisService> service_;
    std::unique_ptr<std::map<std::string, UploadCompletion>> completions_;
    int32_t numTransfers_ = 0;
    uint64_t transfersBegun_ = 0;
};

} // namespace zqkagent
