// FLDeviceConnection: the companion's only road to the maps application of the paired wrist device,
// over the messaging service "com.corvane.private.tinsmel.maps.proxy". It sends messages and replies
// to the default paired device through the per-type queues, matches incoming replies to the
// messages that asked for them, times out replies that do not come, hands incoming messages to the
// observers of their type and follows whether the device is connected. FLCPellitConnection is the
// server's one instance.
//
// Invariants:
// - A reply callback runs exactly once: with the reply, or with an error of
//   "FLDeviceConnectionErrorDomain" (0 disconnected, 1 unexpandable reply, 2 timed out, 3 not
//   connected, 4 not delivered, 5 dropped from its queue) or the transport's own refusal.
// - Delegate calls, time-outs, message and reply callbacks and observer calls run on the serial
//   queue "com.corvane.maps.deviceconnection"; only error 3 and an immediate refusal reach a callback
//   on the sender's thread. A send hands its payload to the transport and records it in one turn of
//   that queue, so no reply can overtake its own record.
// - Send results are the exception: they are counted on a serial queue of their own, so that a
//   send waiting for the transport on the connection's queue never holds up the window it frees
//   (the next entry and a failed send's callback go back to the connection's queue). A result that
//   comes while its send is still with the transport is kept until the send's record is made.
// - No lock of the connection is held while a callback, an observer, a queue or the transport runs,
//   and never two at once. Every record of a payload in flight, a reply awaited or owed holds an XPC
//   transaction; nothing is stored under an empty identifier.
// - Data from any sender but the default paired device is dropped unread.
#pragma once

#include <FLConnection/message_queue.h>
#include <FLConnection/types.h>

#include <Tellis/service.h>
#include <dispatch/queue.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fl {

// Send options (keys of the options a caller passes; absent keys mean the default).
inline constexpr const char *FLSendMessageOptionTimeout = "FLSendMessageOptionTimeout";
inline constexpr const char *FLSendMessageOptionReplyTimeout = "FLSendMessageOptionReplyTimeout";
inline constexpr const char *FLSendMessageOptionAllowNonLocalDelivery =
    "FLSendMessageOptionAllowNonLocalDelivery";
inline constexpr const char *FLSendMessageOptionSendImmediately = "FLSendMessageOptionSendImmediately";
inline constexpr const char *FLSendMessageOptionUrgent = "FLSendMessageOptionUrgent";
inline constexpr const char *FLSendMessageOptionMapTile = "FLSendMessageOptionMapTile";
inline constexpr const char *FLSendMessageOptionFireAndForget = "FLSendMessageOptionFireAndForget";

inline constexpr const char *kFLMapsProxyService = "com.corvane.private.tinsmel.maps.proxy";
inline constexpr double kFLDefaultReplyTimeout = 120;

using MessageCallback = std::function<void(MessagePtr)>;

class FLDeviceConnection;

// Both calls are optional: an observer overrides the ones it answers to.
class FLDeviceConnectionObserver {
public:
    virtual ~FLDeviceConnectionObserver() = default;
    virtual void connectionDidChangeDeviceConnectivity(FLDeviceConnection &, bool /*connected*/) {}
    virtual void connectionNeedsStateSynchronization(FLDeviceConnection &) {}
};

class FLDeviceConnection : public std::enable_shared_from_this<FLDeviceConnection> {
public:
    // Opens the service on the connection's queue and computes the connection state once.
    static std::shared_ptr<FLDeviceConnection> create();
    virtual ~FLDeviceConnection();
    FLDeviceConnection(const FLDeviceConnection &) = delete;
    FLDeviceConnection &operator=(const FLDeviceConnection &) = delete;

    // One random UUID for the life of the process; every payload sent carries it as senderUUID.
    static const std::string &processUUID();

    void sendMessage(MessagePtr message, const std::optional<SendOptions> &options,
                     ReplyCallback reply = nullptr);
    void sendReply(ReplyPtr reply, MessagePtr request, const std::optional<SendOptions> &options);

    std::string addMessageObserverForType(int32_t type, MessageCallback callback);
    void removeMessageObserver(const std::optional<std::string> &token, int32_t type);
    // Observers are not kept alive; one removes itself before it goes away.
    void addConnectionObserver(FLDeviceConnectionObserver *observer);
    void removeConnectionObserver(FLDeviceConnectionObserver *observer);

    void setMessageQueue(std::shared_ptr<FLMessageQueue> queue, int32_t type);
    bool isConnected() const { return connected_.load(); }

    const platform::QueueRef &queue() const { return queue_; }

    // Work on a connection not yet open: the service hands over the payloads waiting for this
    // process as it opens, so observers that must see them go in here.
    using SetUp = std::function<void(FLDeviceConnection &)>;

protected:
    FLDeviceConnection();
    template <typename T> static std::shared_ptr<T> make(const SetUp &setUp = nullptr) {
        std::shared_ptr<T> connection(new T());
        if (setUp)
            setUp(*connection);
        connection->start();
        return connection;
    }

private:
    struct Metadata;
    class Delegate;
    class ResultsDelegate;
    friend class Delegate;
    friend class ResultsDelegate;
    // A send result that came before its send's record.
    struct EarlyResult {
        std::string identifier;
        bool success = false;
        std::optional<platform::Error> error;
    };

    void start();
    // Each answers false when the payload was refused before it reached the transport or a queue
    // (not connected, nothing to send, a reply to an unknown request).
    bool sendMessage(MessagePtr message, const std::optional<SendOptions> &options, bool force,
                     double timeSpentEnqueued, ReplyCallback reply);
    bool sendReply(ReplyPtr reply, MessagePtr request, const std::optional<SendOptions> &options, bool force,
                   double timeSpentEnqueued);
    // Runs `work` in a turn of the connection's queue (at once when already on it).
    void onQueue(const std::function<void()> &work);
    // Hands the payload to the default paired device and, in the same turn of the connection's
    // queue, lets `accepted` record it under the transport's identifier; answers a refusal.
    std::optional<platform::Error> handOver(const platform::Data &bytes,
                                            const std::optional<SendOptions> &options,
                                            const platform::Value &sendOptions,
                                            const std::function<void(const std::string &)> &accepted);
    // A payload's record, counted in flight by its type's queue.
    std::shared_ptr<Metadata> startFlight(int32_t type, double timestamp, size_t size, FLMessageQueue &queue);
    void storeInFlight(const std::string &identifier, std::shared_ptr<Metadata> metadata);
    std::shared_ptr<FLMessageQueue> messageQueueForType(int32_t type);
    void dequeueNextMessageIfNecessaryForType(int32_t type);
    void storeReplyExpectation(const std::string &identifier, const std::shared_ptr<Metadata> &metadata,
                               ReplyCallback reply, double replyTimeout, const std::string &shortDescription);
    void replyTimedOut(const std::string &identifier, const std::string &shortDescription,
                       double sentTimestamp);
    // The callback stored under the identifier and its metadata, both removed; none when there is none.
    std::optional<ReplyCallback> takeReplyCallback(const std::string &identifier);
    std::shared_ptr<Metadata> takeReplyMetadata(const std::string &identifier);

    void incomingData(const platform::Data &data, const std::string &fromID,
                      const tellis::TellisMessageContext &context);
    void incomingReply(const platform::Data &data, const tellis::TellisMessageContext &context,
                       double received);
    void incomingMessage(const platform::Data &data, const tellis::TellisMessageContext &context,
                         double received);
    void sendUndecodableArgumentsReply(const std::string &identifier);
    // On the results queue.
    void didSend(const std::string &identifier, bool success, const std::optional<platform::Error> &error);
    // The window the payload held is free again; a failed send's callback gets its error.
    void finishSend(const std::string &identifier, std::shared_ptr<Metadata> metadata, bool success,
                    const std::optional<platform::Error> &error);
    void updateReceiverProcessUUID(const std::optional<std::string> &senderUUID);
    void updateConnectionStatus();
    bool isFromDefaultPairedDevice(const std::string &fromID) const;
    std::vector<FLDeviceConnectionObserver *> connectionObservers();

    std::shared_ptr<tellis::TellisService> tellisService_;
    std::shared_ptr<Delegate> delegate_;
    std::shared_ptr<ResultsDelegate> resultsDelegate_;
    std::map<std::string, ReplyCallback> replyCallbackBlocks_;
    std::map<std::string, std::shared_ptr<Metadata>> replyExpectingMessageMetadata_;
    std::map<int32_t, std::map<std::string, MessageCallback>> messageObservers_;
    std::vector<FLDeviceConnectionObserver *> observers_;
    std::atomic<bool> connected_{false};
    std::mutex replyCallbackBlocksLock_;
    std::mutex observersLock_;
    platform::QueueRef queue_;
    platform::QueueRef resultsQueue_;
    std::mutex messageQueuesLock_;
    std::map<int32_t, std::shared_ptr<FLMessageQueue>> messageQueues_;
    std::map<std::string, std::shared_ptr<Metadata>> inFlightMessageMetadata_;
    std::deque<EarlyResult> earlyResults_;   // guarded by the in-flight lock
    std::atomic<int> sendsWithTransport_{0}; // handed over, their record not yet made
    std::mutex inFlightMessageMetadataLock_;
    std::optional<std::string> receiverProcessUUID_;
    std::mutex receiverProcessUUIDLock_;
};

// The server's connection, made on first use; it adds nothing to its base.
class FLCPellitConnection : public FLDeviceConnection {
public:
    // `setUp` runs only in the call that makes the connection, before it opens the service.
    static std::shared_ptr<FLCPellitConnection> sharedInstance(const SetUp &setUp = nullptr);

private:
    friend class FLDeviceConnection;
    FLCPellitConnection() = default;
};

} // namespace fl
