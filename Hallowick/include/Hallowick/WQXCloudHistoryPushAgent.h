// WQXCloudHistoryPushAgent: the browser's cloud-history push agent. It keeps a push connection for
// the browser's cloud-history topic; each push sets the unacknowledged flag in the agent's defaults
// and is announced by a distributed notification; the browser, over XPC, reads the two flags,
// acknowledges and clears them.
//
// Invariants:
// - Every read and write of the flags runs on the serial state queue, so a push, an acknowledgement
//   and a query never interleave; the unacknowledged flag is stored before the notification goes out.
// - Flags live in the defaults ("UnacknowledgedPushNotifications", "AcknowledgedPushNotifications",
//   absent = NO); each set rewrites the domain's file at once, so they survive a restart.
// - Only a client holding "com.corvane.Hallowick.client" (boolean true) is served; any other is
//   cancelled at accept with one log line naming its pid and executable.
// - Each getPushNotifications: is answered exactly once.
#pragma once

#include <push/connection.h>

#include <xpc/connection_set.h>
#include <xpc/interface.h>
#include <xpc/listener.h>

#include <dispatch/queue.h>
#include <foundation/result.h>
#include <foundation/user_defaults.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Hallowick {

// The agent's mach service.
extern const char *const WQXCloudHistoryPushAgentServiceName;
// Posted on the distributed centre after every push.
extern const char *const WQXCloudHistoryPushNotificationReceivedNotificationName;

inline constexpr const char *kPushPortName = "com.corvane.Hallowick.Push";
inline constexpr const char *kClientEntitlement = "com.corvane.Hallowick.client";
inline constexpr const char *kStateQueueLabel = "com.corvane.WQXCloudHistoryPushAgent.State";
inline constexpr const char *kUnacknowledgedPushNotificationsKey = "UnacknowledgedPushNotifications";
inline constexpr const char *kAcknowledgedPushNotificationsKey = "AcknowledgedPushNotifications";

// The agent's own protocol as it is exported.
platform::xpc::InterfaceRef WQXCloudHistoryPushAgentInterface();

class WQXCloudHistoryPushAgent : public platform::push::ConnectionDelegate,
                                 public std::enable_shared_from_this<WQXCloudHistoryPushAgent> {
public:
    // The flags go to `defaults` (the program's standard defaults); the push connection calls its
    // delegate on `pushDelegateQueue` (the main queue in the program).
    static std::shared_ptr<WQXCloudHistoryPushAgent> make(platform::UserDefaults &defaults,
                                                          platform::QueueRef pushDelegateQueue);
    WQXCloudHistoryPushAgent(platform::UserDefaults &defaults, platform::QueueRef pushDelegateQueue);
    ~WQXCloudHistoryPushAgent() override;

    // The listener on the agent's mach service.
    platform::Status registerXPCService();
    // The push connection for the production environment on the agent's push port.
    platform::Status processPushNotifications();
    // Stops serving: the listener, every client and the push connection (tests).
    void invalidate();

    // ---- The protocol WQXCloudHistoryPushAgent ----
    void getPushNotifications(std::function<void(bool hasUnacknowledged, bool hasAcknowledged)> reply);
    void acknowledgePendingPushNotifications();
    void clearAcknowledgedPushNotifications();

    // ---- The push connection's delegate ----
    void connectionDidReceivePublicToken(platform::push::Connection &connection,
                                         const platform::Data &token) override;
    void connectionDidReceiveToken(platform::push::Connection &connection, const platform::Data &token,
                                   const std::string &topic,
                                   const std::optional<std::string> &identifier) override;
    void connectionDidReceiveIncomingMessage(platform::push::Connection &connection,
                                             const platform::push::IncomingMessage &message) override;

    // ---- The listener's delegate ----
    bool listenerShouldAcceptNewConnection(const platform::xpc::ConnectionRef &connection);

    // "com.corvane.skelbra-container.com.corvane.mobileornith"
    static std::string _pushTopic();

    // The flags; called on the state queue.
    bool hasUnacknowledgedPushNotifications() const;
    void setHasUnacknowledgedPushNotifications(bool value);
    bool hasAcknowledgedPushNotifications() const;
    void _setHasAcknowlegedPushNotifications(bool value);

    const platform::QueueRef &pushNotificationStateQueue() const { return _pushNotificationStateQueue; }
    const platform::push::ConnectionRef &pushConnection() const { return _pushConnection; }

private:
    platform::xpc::ExportedObjectRef exportedObject();

    platform::UserDefaults &defaults_;
    platform::QueueRef pushDelegateQueue_;
    platform::xpc::ListenerRef _xpcListener;
    platform::push::ConnectionRef _pushConnection;
    // Made with the agent rather than with the push connection, so a client that calls before the
    // push connection exists still finds it.
    platform::QueueRef _pushNotificationStateQueue;

    platform::xpc::InterfaceConnectionSet clients_;
};

// The program's entry: runs the agent until the termination signal (or the launcher's termination
// request), checking once a second, and answers 0.
int WQXCloudHistoryPushAgentMain();

} // namespace Hallowick
