/*
 * Runs either end of the wire on a device connection. The phone's end answers from message
 * observers while the main run loop turns. The wrist's end builds a message from each input line,
 * sends it, and prints the outcome from the reply handler. Its read loop and handlers share a
 * mutex-guarded count of unanswered requests: it rises before a send and falls after the answer is
 * printed, so the final wait ends with the output complete.
 */
#include <flwire/peer.h>

#include <flwire/commands.h>

#include <FLConnection/device_connection.h>
#include <FLMessages/names.h>

#include <dispatch/run_loop.h>
#include <foundation/clock.h>
#include <foundation/format.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace flwire {

namespace {

// Upper bound of the phone's registration loop: a type numbered above it gets no observer and so
// no answer.
constexpr int32_t kLastNamedType = fl::PING;

// Uses the platform clock, so round trips follow a clock that a test moves on.
double now() { return platform::Clock::now().secondsSinceReferenceDate; }

// Searching backwards from position 0 tests the prefix only; names that start with "(unknown" mark
// numbers without a type.
bool isNamedType(int32_t type) { return fl::messageTypeName(type).rfind("(unknown", 0) != 0; }

// The marker has a tag but no value, which the wrist prints as DATA. Echoed arguments keep their
// tags, so an OPEN_URL request with a URL argument is answered with URL.
fl::ReplyPtr answerTo(const fl::FLMessage &request) {
    auto reply = std::make_shared<fl::FLReply>();
    if (request.type() == fl::PING) {
        fl::FLArgument marker;
        marker.setTag(fl::DATA);
        reply->addArgument(marker);
    } else {
        reply->setArguments(request.arguments());
    }
    return reply;
}

// Two arguments give "DATA,URL"; none gives "-", so the printed column is not left blank.
std::string tagsOf(const fl::FLArgumentCarrier &reply) {
    std::string tags;
    for (const auto &argument : reply.arguments())
        tags += (tags.empty() ? "" : ",") + fl::argumentTagName(argument.tag());
    return tags.empty() ? "-" : tags;
}

} // namespace

int runPhonePeer() {
    auto connection = fl::FLCPellitConnection::sharedInstance();
    // A strong pointer in the observers, which the connection itself holds, would keep it alive in
    // a cycle.
    std::weak_ptr<fl::FLDeviceConnection> weak = connection;
    for (int32_t type = 0; type <= kLastNamedType; ++type) {
        if (!isNamedType(type))
            continue;
        connection->addMessageObserverForType(type, [weak](fl::MessagePtr request) {
            auto self = weak.lock();
            // A request without reply info wants no answer and gets none.
            if (self && request->replyInfo())
                self->sendReply(answerTo(*request), request, std::nullopt);
        });
    }
    // Printed after the observers are registered, so whoever waits for this line can send at once.
    // The flush matters when output goes to a file, where it would sit in the buffer.
    std::printf("flwire peer: phone ready\n");
    std::fflush(stdout);
    platform::RunLoop::main().run();
    return 0;
}

int runWristPeer(std::istream &requests, std::FILE *out) {
    struct Answers {
        std::mutex mutex;
        std::condition_variable done;
        size_t outstanding = 0;
    };
    // Shared with the handlers, so the last one can still release the mutex after this function
    // has returned.
    auto answers = std::make_shared<Answers>();
    // Takes the mutex itself, so it must not be called with the mutex held.
    auto print = [answers, out](const std::string &line) {
        std::lock_guard lock(answers->mutex);
        std::fputs(line.c_str(), out);
        std::fflush(out);
    };
    auto connection = fl::FLDeviceConnection::create();
    // What the phone sends unasked is printed too, a line per message.
    for (int32_t type : {fl::FETCHED_TILE, fl::DID_CHANGE_ACTIVE_TILE_GROUP})
        connection->addMessageObserverForType(type, [print](fl::MessagePtr message) {
            print("message " + fl::messageTypeName(message->type()) + " " + tagsOf(*message) + "\n");
        });
    int status = 0;
    std::string line;
    while (std::getline(requests, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto bytes = encode(line);
        // The encoded bytes are parsed back, since the connection takes a message object.
        auto message = bytes ? protobuf::ProtoMessage::fromData<fl::FLMessage>(*bytes) : std::nullopt;
        if (!message) {
            std::fprintf(stderr, "flwire: %s\n",
                         bytes ? "Invalid message data" : bytes.error().localizedDescription().c_str());
            status = 1;
            continue;
        }
        // Copied now because the message is moved away in the send below.
        const std::string name = fl::messageTypeName(message->type());
        {
            // Counted before the send: an answer may arrive before sendMessage returns, and would
            // otherwise take the count below zero.
            std::lock_guard lock(answers->mutex);
            ++answers->outstanding;
        }
        print("request " + name + "\n");
        const double sent = now();
        connection->sendMessage(
            std::make_shared<fl::FLMessage>(std::move(*message)), std::nullopt,
            [answers, print, name, sent](fl::ReplyPtr reply, std::optional<platform::Error> error) {
                const double roundTrip = now() - sent;
                // Without a reply the line tells the error; if there is none either, it shows "-"
                // and 0.
                if (reply)
                    print(platform::format("reply %s %.3fs %s\n", name, roundTrip, tagsOf(*reply)));
                else
                    print(platform::format("error %s %s %lld %.3fs\n", name, error ? error->domain() : "-",
                                           static_cast<long long>(error ? error->code() : 0), roundTrip));
                // Lowered only after the line is printed, so the waiting thread cannot return
                // ahead of it.
                std::lock_guard lock(answers->mutex);
                if (--answers->outstanding == 0)
                    answers->done.notify_all();
            });
        print("sent " + name + "\n");
    }
    // With no request sent the count is already 0 and this returns at once.
    std::unique_lock lock(answers->mutex);
    answers->done.wait(lock, [&] { return answers->outstanding == 0; });
    return status;
}

} // namespace flwire
