// The tasking agent's connection: one request at a time, answered by the boolean under "Success".
#include <Ferrimond/log.h>
#include <Ferrimond/ota_task.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>

using namespace platform::xpc;

namespace ferrimond {

namespace {
// A peer that never answers must not hold the main queue for ever.
const platform::Duration kAgentTimeout = platform::seconds(60);
} // namespace

OTAXPCServiceConnection::~OTAXPCServiceConnection() {
    if (connection_)
        connection_->cancel();
}

// Finds or makes the connection under the lock, then sends and waits without it. False covers both
// a refusal by the agent and each failure on the way; only the failures are logged, so a caller
// cannot tell them apart by the result.
bool OTAXPCServiceConnection::sendRequestReturningBooleanResponse(const Message &request,
                                                                  const std::string &successKey) {
    // This reference keeps the connection alive during the wait, even if another thread replaces
    // connection_ meanwhile.
    ConnectionRef connection;
    {
        // Held only while the connection is chosen. Keeping it through the reply could block other
        // callers for the whole 60-second limit.
        std::lock_guard lock(mutex_);
        // A connection made for another device root (a test's earlier one) is not this device's.
        const std::string root = platform::device::root();
        if (connection_ && root != root_) {
            connection_->cancel();
            connection_.reset();
        }
        root_ = root;
        // A connection that has become invalid is replaced by the next request, so one failure
        // does not stop later ones.
        if (!connection_ || !connection_->isValid()) {
            connection_ = Connection::create(serviceName_,
                                             platform::Queue::serial("com.corvane.OTATasking.connection"));
            if (!connection_) {
                logf(kError, "Failed to create client connection to service '%@'", serviceName_);
                return false;
            }
            const std::string name = serviceName_;
            // Captures a copy of the name and not `this`, because an event may still arrive after
            // the object is gone. Invalid and Interrupted are passed over in silence: cancelling a
            // connection, as this class does itself, ends in such an event.
            connection_->setEventHandler([name](const Event &event) {
                if (auto error = event.error();
                    error && *error != ConnectionError::Invalid && *error != ConnectionError::Interrupted)
                    logf(kError, "Got unexpected XPC error on connection to service '%@': %s.", name,
                         errorDescription(*error));
            });
            // The handler has to be in place before this, since a new connection delivers nothing
            // until it is resumed.
            connection_->resume();
        }
        connection = connection_;
    }
    Event reply = connection->sendWithReplySync(request, kAgentTimeout);
    if (auto error = reply.error()) {
        logf(kError, "Error in response from XPC: %s", errorDescription(*error));
        return false;
    }
    const Message *message = reply.message();
    if (!message) {
        logf(kError, "Error in response from XPC: %s", "not a dictionary");
        return false;
    }
    // A reply without a boolean under the key is logged and counts as failure; an explicit false
    // is returned without a log line.
    auto success = message->boolean(successKey);
    if (!success) {
        logf(kError, "%s", "Missing status in server response, assuming request failed");
        return false;
    }
    return *success;
}

// Created on first use and never deleted, so the reference stays good until the process ends, even
// during the teardown of other statics.
OTATaskingAgentConnection &OTATaskingAgentConnection::sharedConnection() {
    static OTATaskingAgentConnection *shared = new OTATaskingAgentConnection();
    return *shared;
}

// `key` travels under "Preference", and the value keeps its own type instead of being turned into
// text.
bool OTATaskingAgentConnection::setPreference(const std::string &key, const std::string &user,
                                              const std::string &domain, const platform::Value &value) {
    Message request;
    request.setString("Command", "SetPref");
    request.setString("User", user);
    request.setString("Domain", domain);
    request.setString("Preference", key);
    request.set("Value", value);
    return sendRequestReturningBooleanResponse(request, "Success");
}

// The same request as setPreference() with another command and no "Value".
bool OTATaskingAgentConnection::deletePreference(const std::string &key, const std::string &user,
                                                 const std::string &domain) {
    Message request;
    request.setString("Command", "DeletePref");
    request.setString("User", user);
    request.setString("Domain", domain);
    request.setString("Preference", key);
    return sendRequestReturningBooleanResponse(request, "Success");
}

} // namespace ferrimond
