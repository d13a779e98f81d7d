// Requests to extension programs over their services.
#include <Sondex/log.h>
#include <Sondex/process_launcher.h>

#include <dispatch/semaphore.h>
#include <foundation/files.h>
#include <xpc/connection.h>

#include <cerrno>
#include <mutex>

using platform::Value;
using namespace platform::xpc;

namespace {

// Talks to extension programs, opening a new connection for each request and cancelling it when
// the exchange is over. call blocks its thread until the reply handler has run, and
// loadExtendedInfo builds on it. requestAttachments returns at once and delivers its items from
// the global queue, then confirms the attachment over the same connection. Connection and decoding
// failures end in the log plus an empty result for the caller.
ConnectionRef connect(const std::string &identifier) {
    auto connection = Connection::create(identifier, platform::Queue::global());
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    return connection;
}

} // namespace

std::string SDQProcessLauncher::configurationPath(const std::string &identifier) {
    return "/etc/xpc/services/" + identifier + ".plist";
}

// Looks only for the service's configuration file; the program is neither started nor asked.
bool SDQProcessLauncher::provides(const std::string &identifier) const {
    return platform::files::exists(configurationPath(identifier));
}

// Blocks the calling thread for as long as the extension takes. The parameters travel only with
// AttachmentsWithParams; encodeRequest leaves them out for the other operations.
platform::Result<Value> SDQProcessLauncher::call(const std::string &identifier, SDQWire::Operation operation,
                                                 Value parameters) {
    auto connection = connect(identifier);
    // The reply handler reaches these locals by reference. The method must therefore not return
    // before the handler has run; a wait that could give up early would leave it writing to a dead
    // stack frame.
    platform::Semaphore answered;
    std::mutex mutex;
    std::optional<Event> reply;
    // No time-out: the reply handler runs once, with the reply or with the connection's end.
    connection->sendWithReply(Message(SDQWire::encodeRequest(operation, std::move(parameters))),
                              platform::Queue::global(), [&](const Event &event) {
                                  {
                                      std::lock_guard lock(mutex);
                                      reply = event;
                                  }
                                  answered.signal();
                              });
    answered.wait();
    connection->cancel();
    std::lock_guard lock(mutex);
    // reply is certain to be set here, because the handler stores the event before it signals. An
    // event that is no message becomes a connection error naming the extension.
    if (!reply->isMessage())
        return platform::Error::posix(ECONNRESET, identifier + ": " + errorDescription(*reply->error()));
    return reply->message()->value();
}

std::optional<SDQWire::ExtensionInfo> SDQProcessLauncher::loadExtendedInfo(const std::string &identifier) {
    auto reply = call(identifier, SDQWire::Operation::Info);
    // A failed call is turned into the result type of the decoder, so that both kinds of failure
    // share the one log line below.
    auto info =
        reply.ok() ? SDQWire::decodeInfo(*reply) : platform::Result<SDQWire::ExtensionInfo>(reply.error());
    if (!info.ok()) {
        SDQLog(kSDQLogFailure, "%@: no extension information: %@", identifier,
               info.error().localizedDescription());
        return std::nullopt;
    }
    return *info;
}

// The answer is called once, from the reply handler, on each of its paths. An empty list can mean
// a failure as well as an extension with nothing to offer; only the log tells them apart.
void SDQProcessLauncher::requestAttachments(const std::string &identifier, const Value &parameters,
                                            SDQAttachmentsHandler answer) {
    auto connection = connect(identifier);
    auto queue = platform::Queue::global();
    connection->sendWithReply(
        Message(SDQWire::encodeRequest(SDQWire::Operation::AttachmentsWithParams, parameters)), queue,
        [connection, identifier, queue, answer = std::move(answer)](const Event &event) {
            if (!event.isMessage()) {
                SDQLog(kSDQLogFailure, "%@: no attachments: %@", identifier,
                       errorDescription(*event.error()));
                answer({});
                connection->cancel();
                return;
            }
            // Groups are flattened by the decoder, so the caller gets a plain list of items. One
            // malformed entry rejects the whole reply.
            auto items = SDQWire::decodeItems(event.message()->value());
            if (!items.ok()) {
                SDQLog(kSDQLogFailure, "%@: no attachments: %@", identifier,
                       items.error().localizedDescription());
                answer({});
                connection->cancel();
                return;
            }
            // The answer must have finished with the files by the time it returns. The Attached
            // request that follows lets the extension delete the marked ones, and the connection
            // is cancelled only after that request has been answered or has failed.
            answer(*items);
            // The program may now remove what it wrote only to be attached.
            connection->sendWithReply(Message(SDQWire::encodeRequest(SDQWire::Operation::Attached)), queue,
                                      [connection](const Event &) { connection->cancel(); });
        });
}
