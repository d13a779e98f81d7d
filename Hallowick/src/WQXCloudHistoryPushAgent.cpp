// The agent's flags, its protocol's operations and the push connection's delegate calls.
#include <Hallowick/WQXCloudHistoryPushAgent.h>

#include <xpc/notify.h>

#include <foundation/format.h>

namespace Hallowick {

// Keeps two flags in the user defaults, one for pushes not yet acknowledged and one for pushes
// that were, and runs the operations that read and change them. A push sets the first flag and
// posts a notification; an acknowledgement moves the first flag over to the second; a clear resets
// the second. The XPC operations and the push delegate do this work in blocks on one serial queue,
// so they take effect one after another. Those blocks take shared ownership of the agent, so it
// has to be created through make().
const char *const WQXCloudHistoryPushAgentServiceName = "com.corvane.Hallowick";
const char *const WQXCloudHistoryPushNotificationReceivedNotificationName =
    "com.corvane.OrnithShared.CloudHistory.PushReceived";

std::shared_ptr<WQXCloudHistoryPushAgent>
WQXCloudHistoryPushAgent::make(platform::UserDefaults &defaults, platform::QueueRef pushDelegateQueue) {
    return std::make_shared<WQXCloudHistoryPushAgent>(defaults, std::move(pushDelegateQueue));
}

WQXCloudHistoryPushAgent::WQXCloudHistoryPushAgent(platform::UserDefaults &defaults,
                                                   platform::QueueRef pushDelegateQueue)
    : defaults_(defaults), pushDelegateQueue_(std::move(pushDelegateQueue)),
      _pushNotificationStateQueue(platform::Queue::serial(kStateQueueLabel)) {}

// The entry point also calls invalidate() before it lets go of the agent, so on that path it runs
// a second time here. By now weak pointers to the agent no longer lock.
WQXCloudHistoryPushAgent::~WQXCloudHistoryPushAgent() { invalidate(); }

platform::Status WQXCloudHistoryPushAgent::processPushNotifications() {
    PLATFORM_TRY_ASSIGN(_pushConnection,
                        platform::push::Connection::create(platform::push::kEnvironmentProduction,
                                                           kPushPortName, pushDelegateQueue_));
    // The delegate is handed over as a weak pointer, so the connection does not keep the agent
    // alive. It would be empty for an agent that no shared_ptr owns.
    _pushConnection->setDelegate(weak_from_this());
    return {};
}

std::string WQXCloudHistoryPushAgent::_pushTopic() {
    // The first part ends in a dot, so the joined topic reads
    // com.corvane.skelbra-container.com.corvane.mobileornith.
    return platform::format("%@%@", std::string("com.corvane.skelbra-container."),
                            std::string("com.corvane.mobileornith"));
}

bool WQXCloudHistoryPushAgent::hasUnacknowledgedPushNotifications() const {
    return defaults_.boolForKey(kUnacknowledgedPushNotificationsKey);
}

void WQXCloudHistoryPushAgent::setHasUnacknowledgedPushNotifications(bool value) {
    defaults_.setBool(kUnacknowledgedPushNotificationsKey, value);
}

bool WQXCloudHistoryPushAgent::hasAcknowledgedPushNotifications() const {
    return defaults_.boolForKey(kAcknowledgedPushNotificationsKey);
}

void WQXCloudHistoryPushAgent::_setHasAcknowlegedPushNotifications(bool value) {
    defaults_.setBool(kAcknowledgedPushNotificationsKey, value);
}

void WQXCloudHistoryPushAgent::getPushNotifications(std::function<void(bool, bool)> reply) {
    // Both flags are read in one block, so no queued push or acknowledgement can fall between
    // them. The reply is called on the state queue, after this method may have returned.
    _pushNotificationStateQueue->async([self = shared_from_this(), reply = std::move(reply)] {
        reply(self->hasUnacknowledgedPushNotifications(), self->hasAcknowledgedPushNotifications());
    });
}

void WQXCloudHistoryPushAgent::acknowledgePendingPushNotifications() {
    _pushNotificationStateQueue->async([self = shared_from_this()] {
        // With nothing pending, the flags stay as they are. Without this check, an acknowledgement
        // after a clear would turn false, false into false, true.
        if (!self->hasUnacknowledgedPushNotifications())
            return;
        self->setHasUnacknowledgedPushNotifications(false);
        self->_setHasAcknowlegedPushNotifications(true);
    });
}

void WQXCloudHistoryPushAgent::clearAcknowledgedPushNotifications() {
    _pushNotificationStateQueue->async(
        [self = shared_from_this()] { self->_setHasAcknowlegedPushNotifications(false); });
}

void WQXCloudHistoryPushAgent::connectionDidReceivePublicToken(platform::push::Connection &connection,
                                                               const platform::Data &) {
    connection.setEnabledTopics({_pushTopic()});
    connection.requestTokenForTopic(_pushTopic(), std::nullopt);
}

// The per-topic token is not used.
void WQXCloudHistoryPushAgent::connectionDidReceiveToken(platform::push::Connection &, const platform::Data &,
                                                         const std::string &,
                                                         const std::optional<std::string> &) {}

// The message's content is not read: a push only says that the history changed.
void WQXCloudHistoryPushAgent::connectionDidReceiveIncomingMessage(platform::push::Connection &,
                                                                   const platform::push::IncomingMessage &) {
    // The delegate call moves to the state queue, which orders the push against acknowledgements
    // and clears.
    _pushNotificationStateQueue->async([self = shared_from_this()] {
        // The flag is set before the notification goes out, so a client that reads on being
        // notified finds it. The acknowledged flag is left alone: a push after an acknowledgement
        // gives true, true.
        self->setHasUnacknowledgedPushNotifications(true);
        platform::xpc::distributed::post(WQXCloudHistoryPushNotificationReceivedNotificationName);
    });
}

} // namespace Hallowick
