// The browser's side of the history push agent: its own copy of the agent's XPC protocol, a client
// that reads, acknowledges and clears the flags, and a watcher of the agent's distributed
// notification.
//
// Invariants: every call ends, with the agent's answer or an error (the connection refused,
// interrupted or invalid); a one-way call returns once the agent has taken it in (a query sent after
// it on the same connection has been answered).
#pragma once

#include <xpc/interface.h>

#include <foundation/clock.h>
#include <foundation/result.h>

#include <cstdint>
#include <memory>
#include <string>

namespace testing_push {

inline constexpr const char *kAgentServiceName = "com.corvane.Hallowick";
// What the browser holds so that the agent accepts it.
inline constexpr const char *kAgentClientEntitlement = "com.corvane.Hallowick.client";
inline constexpr const char *kPushReceivedNotification = "com.corvane.OrnithShared.CloudHistory.PushReceived";
inline constexpr const char *kAgentPushTopic = "com.corvane.skelbra-container.com.corvane.mobileornith";

// The protocol as the browser declares it.
platform::xpc::InterfaceRef historyPushAgentInterface();

struct PushNotificationFlags {
    bool unacknowledged = false;
    bool acknowledged = false;
    // "unacknowledged YES, acknowledged NO"
    std::string description() const;
    bool operator==(const PushNotificationFlags &) const = default;
};

class HistoryAgentClient {
public:
    // A client of the agent's service `name`; connecting happens now, refusals show at the first call.
    explicit HistoryAgentClient(std::string name = kAgentServiceName);
    ~HistoryAgentClient();
    HistoryAgentClient(const HistoryAgentClient &) = delete;
    HistoryAgentClient &operator=(const HistoryAgentClient &) = delete;

    platform::Result<PushNotificationFlags>
    getPushNotifications(platform::Duration timeout = platform::seconds(30));
    platform::Status acknowledgePendingPushNotifications(platform::Duration timeout = platform::seconds(30));
    platform::Status clearAcknowledgedPushNotifications(platform::Duration timeout = platform::seconds(30));

private:
    platform::Status oneWay(const std::string &operation, platform::Duration timeout);
    std::shared_ptr<platform::xpc::InterfaceConnection> connection_;
};

// Counts the agent's distributed notifications from the moment it is made.
class PushReceivedWatcher {
public:
    PushReceivedWatcher();
    ~PushReceivedWatcher();
    PushReceivedWatcher(const PushReceivedWatcher &) = delete;
    PushReceivedWatcher &operator=(const PushReceivedWatcher &) = delete;

    uint64_t count() const;
    // Waits on the clock until `count` notifications came; false when the time ran out or the watch
    // was interrupted.
    bool waitForCount(uint64_t count, platform::Duration timeout = platform::seconds(30)) const;
    // Ends every wait, now and later.
    void interrupt();

    struct State;

private:
    std::shared_ptr<State> state_;
    uint64_t observer_ = 0;
};

} // namespace testing_push
