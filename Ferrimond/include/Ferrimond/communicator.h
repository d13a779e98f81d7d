// SRXCommunicator: the base of both ends. It opens the program's messaging service, sends
// dictionaries, files and pings to the default paired device with the options of their role, and
// hands each incoming dictionary to the handler its "messageType" names.
//
// Invariants:
// - open() fails (and the mode works on nothing) when the service gives the program no account.
// - Traffic is acted on only when it comes from the default paired device over this service;
//   anything from another sender is logged and dropped.
// - Delegate calls arrive on the main queue; sends may be made from any queue.
// - `status` moves from -1 to 0 when a job starts and to 1, 2 or 3 when it ends; it is read without
//   a lock by the run loop, so it is atomic.
#pragma once

#include <Tellis/service.h>

#include <foundation/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ferrimond {

class SRXCommunicator : public std::enable_shared_from_this<SRXCommunicator> {
public:
    virtual ~SRXCommunicator();
    SRXCommunicator(const SRXCommunicator &) = delete;
    SRXCommunicator &operator=(const SRXCommunicator &) = delete;

    bool hasAvailableCompanion() const;
    void sendMessage(const platform::Value &message, int priority);
    // The tracking identifier, or none when the service refused the send.
    std::optional<std::string> sendFile(const std::string &path, const platform::Value &metadata,
                                        int priority);
    void sendPing();

    bool inProgress() const { return status_.load() <= 0; }
    int32_t status() const { return status_.load(); }
    void setStatus(int32_t status) { status_.store(status); }
    uint32_t fileTimeout() const { return fileTimeout_.load(); }
    void setFileTimeout(uint32_t seconds) { fileTimeout_.store(seconds); }

    enum class SendKind { Message, File, Ping };
    // The options a send of that kind and priority carries.
    static platform::Value sendOptions(SendKind kind, int priority, uint32_t fileTimeout);
    // The ping payload of `sendPing`, and whether data is one.
    static platform::Data pingPayload();
    static bool isPing(const platform::Data &data);

    // Delegate entry points (the service's adapter calls them on the main queue).
    void incomingMessage(const platform::Value &message, const std::string &fromID);
    void incomingData(const platform::Data &data, const std::string &fromID);
    void incomingResourceFrom(const std::string &path, const platform::Value &metadata,
                              const std::string &fromID);
    virtual void sendResult(const std::string &identifier, bool success,
                            const std::optional<platform::Error> &error);
    virtual void deliveryReceipt(const std::string &identifier);

protected:
    SRXCommunicator();
    // Opens the service and adds the delegate; false (logged) without an account.
    bool open();
    using Handler = std::function<void(const platform::Value &message)>;
    void registerHandler(const std::string &messageType, Handler handler);
    virtual void incomingResource(const std::string &path, const platform::Value &metadata);
    bool fromDefaultPairedDevice(const std::string &fromID) const;

    std::shared_ptr<tellis::TellisService> service_;

private:
    std::map<std::string, Handler> handlers_;
    std::shared_ptr<tellis::TellisServiceDelegate> delegate_;
    std::atomic<int32_t> status_{-1};
    std::atomic<uint32_t> fileTimeout_{0};
};

} // namespace ferrimond
