// The asking side: requests with replies over one connection, which xpc reconnects (and the launcher
// restarts the program) after the program ended.
#include <Sweepora/Sweepora.h>
#include <Sweepora/client.h>

namespace Sweepora {

using namespace platform;
using namespace platform::xpc;

// Only stores the name. The connection is made by the first request, so a name nobody serves shows
// up there and not here.
Client::Client(std::string name) : name_(std::move(name)) {}

// The connection is null when no request was made or the last one was found invalid.
Client::~Client() {
    if (connection_)
        connection_->cancel();
}

// The mutex covers only the connection_ member and is released before the wait for the reply.
// Holding it longer would keep a cancel from another thread waiting until the purge had finished.
Result<Message> Client::ask(const Message &request) {
    ConnectionRef connection;
    {
        std::lock_guard lock(mutex_);
        if (!connection_) {
            connection_ = Connection::create(serviceName(name_));
            connection_->setEventHandler([](const Event &) {});
            connection_->resume();
        }
        connection = connection_;
    }
    Event reply = connection->sendWithReplySync(request);
    if (const Message *m = reply.message())
        return *m;
    // An interrupted connection stays in place and is used again by the next call.
    if (reply.error() == ConnectionError::Interrupted)
        return Error::make(kSweeporaErrorDomain, kSweeporaInterruptedError,
                           "The program serving " + name_ + " ended before it answered.");
    {
        // Invalid is final for a connection: the next call makes a new one.
        std::lock_guard lock(mutex_);
        // Another thread may have replaced the connection already, and an unconditional reset
        // would drop that new one.
        if (connection_ == connection)
            connection_.reset();
    }
    return Error::make(kSweeporaErrorDomain, kSweeporaUnavailableError, "Nothing serves " + name_ + ".");
}

namespace {

// Passes a failed request's error on unchanged, so callers can tell it from an answer without a
// count.
Result<int64_t> bytesOf(const Result<Message> &reply) {
    if (!reply.ok())
        return reply.error();
    if (auto bytes = reply->int64(kBytesKey))
        return *bytes;
    return Error::make(kSweeporaErrorDomain, kSweeporaBadReplyError, "The answer holds no byte count.");
}

} // namespace

Result<int64_t> Client::purgeable(int32_t urgency) {
    Message request;
    request.setString(kOperationKey, kPurgeableOperation).setInt64(kUrgencyKey, urgency);
    return bytesOf(ask(request));
}

Result<int64_t> Client::purge(int64_t amount, int32_t urgency) {
    Message request;
    request.setString(kOperationKey, kPurgeOperation)
        .setInt64(kAmountKey, amount)
        .setInt64(kUrgencyKey, urgency);
    return bytesOf(ask(request));
}

// Any answer counts as success, as the byte count is not looked at.
Status Client::cancel() {
    Message request;
    request.setString(kOperationKey, kCancelOperation);
    PLATFORM_TRY(ask(request));
    return {};
}

} // namespace Sweepora
