// tellisctl's commands over the messaging library.
#include "commands.h"

#include <Tellis/client_transport.h>
#include <Tellis/delivery_stats.h>
#include <Tellis/key_rolling.h>
#include <Tellis/service.h>

#include <dispatch/semaphore.h>
#include <foundation/json.h>
#include <foundation/notification_center.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace tellisctl {

using namespace platform;
using namespace tellis;

namespace {

// Carries out the tellisctl subcommands and turns each outcome into an exit code: 0 for success, 1
// for a failed or timed-out operation, 2 for bad arguments. The sending commands parse their
// arguments, attach a listener to a service, hand the payload over and then block until an event
// carrying their identifier arrives. The events come in on a serial queue while the command's own
// thread waits, so the two share the listener's lists under its mutex and meet at its semaphore.
// The statistics, key-roll and fault commands use a local semaphore instead, signalled from a
// callback.
constexpr const char *kDefaultService = "com.corvane.private.tinsmel.velomardiagnostics";

// One parser serves both sending commands, and each reads the fields it needs. The initial values
// are what an omitted option leaves in place.
struct Options {
    std::vector<std::string> positional;
    int priority = TellisPriorityUrgent;
    double timeout = 60;
    bool expectReply = false;
    Value metadata = Value::dictionary();
};

// Options may stand before, between or after the positional arguments, whose order is kept. None
// is answered for an option without its value and for metadata that is not a JSON object; the
// callers then print the usage.
std::optional<Options> parse(const std::vector<std::string> &args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Moves `i` past the value it takes, so the loop does not read it again as an argument.
        // With SERVICE {} --timeout 5, the option at index 2 takes index 3, which leaves two
        // positional arguments and a time-out of 5.
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == "--expect-reply") {
            o.expectReply = true;
        } else if (a == "--priority" || a == "--timeout" || a == "--metadata") {
            auto v = next();
            if (!v)
                return std::nullopt;
            if (a == "--priority")
                o.priority = std::atoi(v->c_str());
            else if (a == "--timeout")
                o.timeout = std::atof(v->c_str());
            else if (auto m = json::read(*v); m.ok() && m->isDictionary())
                o.metadata = *m;
            else
                return std::nullopt;
        } else {
            // An unknown option lands here too. It then raises the positional count, so SERVICE {}
            // --bad gives three and fails the callers' check for exactly two.
            o.positional.push_back(a);
        }
    }
    return o;
}

// A value that cannot be written as JSON is printed as an empty object, so printing never fails a
// command.
std::string jsonOf(const Value &v) {
    auto text = json::write(v);
    return text.ok() ? *text : std::string("{}");
}

// Keeps what the service hears, for a command that waits for it.
class Listener : public TellisServiceDelegate {
public:
    // Runs on the delegate's queue. The entry is stored before the signal, so a waiter woken by it
    // finds the message in the list.
    void incomingMessage(TellisService &, const TellisAccount &, const Value &message,
                         const std::string &fromID, const TellisMessageContext &context) override {
        std::lock_guard lock(mutex);
        messages.push_back({message, fromID, context});
        arrived.signal();
    }
    // Shares the semaphore with incoming messages, so a wake-up says only that something arrived;
    // the waiter must look through its own list.
    void didSendWithSuccess(TellisService &, const TellisAccount &, const std::string &identifier,
                            bool success, const std::optional<Error> &error) override {
        std::lock_guard lock(mutex);
        results.push_back({identifier, success, error});
        arrived.signal();
    }
    struct Message {
        Value body;
        std::string fromID;
        TellisMessageContext context;
    };
    struct Result {
        std::string identifier;
        bool success;
        std::optional<Error> error;
    };
    // Guards both lists, which the delegate's queue appends to while the command's thread searches
    // them.
    std::mutex mutex;
    std::vector<Message> messages;
    std::vector<Result> results;
    Semaphore arrived;
};

// Waits on the platform clock until `found` gives something or the time-out passes.
template <typename T>
std::optional<T> waitFor(Listener &listener, double timeout, const std::function<std::optional<T>()> &found) {
    // Fixed once, before the loop, so that unrelated arrivals cannot prolong the wait.
    MonotonicTime deadline = Clock::deadlineAfter(seconds(timeout));
    for (;;) {
        {
            // The search comes before the first wait, because the event may already be there.
            // `found` runs with the mutex held and must not lock it again. The lock is released
            // before waiting, or the delegate could not add anything.
            std::lock_guard lock(listener.mutex);
            if (auto got = found())
                return got;
        }
        if (!listener.arrived.waitUntil(deadline))
            return std::nullopt;
    }
}

// Returns the exit code, so a command can report and leave in one statement.
int failed(const std::string &what, const Error &error) {
    std::fprintf(stderr, "tellisctl: %s: %s\n", what.c_str(), error.localizedDescription().c_str());
    return 1;
}

} // namespace

int usage() {
    std::fprintf(stderr,
                 "usage: tellisctl send SERVICE JSON [--priority N] [--timeout SECONDS] [--expect-reply]\n"
                 "       tellisctl send-file SERVICE PATH [--metadata JSON] [--priority N]\n"
                 "       tellisctl devices [SERVICE]\n"
                 "       tellisctl stats\n"
                 "       tellisctl roll\n"
                 "       tellisctl fault NAME [KEY=VALUE ...]\n");
    return 2;
}

int send(const std::vector<std::string> &args) {
    auto o = parse(args);
    if (!o || o->positional.size() != 2)
        return usage();
    // Checked before the service is opened, so a malformed message ends with code 2 and nothing is
    // sent.
    auto message = json::read(o->positional[1]);
    if (!message.ok() || !message->isDictionary()) {
        std::fprintf(stderr, "tellisctl: the message is not a JSON object\n");
        return 2;
    }
    auto service = TellisService::create(o->positional[0]);
    // The service holds its delegates weakly, so this reference must last until the wait is over.
    auto listener = std::make_shared<Listener>();
    service->addDelegate(listener, Queue::serial("tellisctl"));
    // The same number of seconds goes out with the payload and bounds the local wait below.
    Value options = Value::dictionary({{TellisSendMessageOptionTimeoutKey, o->timeout}});
    if (o->expectReply)
        options.set(TellisSendMessageOptionExpectsPeerResponseKey, true);
    std::string identifier;
    Error error;
    if (!service->sendMessage(*message, {TellisDefaultPairedDevice}, o->priority, options, &identifier,
                              &error))
        return failed("send", error);
    std::printf("identifier: %s\n", identifier.c_str());
    // Gets the identifier out before a wait that may last the whole time-out, even when the output
    // is a pipe and would otherwise stay buffered.
    std::fflush(stdout);
    if (!o->expectReply) {
        // Results are matched by identifier because the service may also report sends of an
        // earlier process that ended before hearing theirs.
        auto result =
            waitFor<Listener::Result>(*listener, o->timeout, [&]() -> std::optional<Listener::Result> {
                for (const auto &r : listener->results)
                    if (r.identifier == identifier)
                        return r;
                return std::nullopt;
            });
        if (!result)
            return failed("send", Error::make(TellisErrorDomain, TellisErrorTimedOut, "no result"));
        // The error is optional even for a failure, so an empty one stands in when none was given.
        if (!result->success)
            return failed("send", result->error.value_or(Error()));
        std::printf("delivered\n");
        return 0;
    }
    // Here the reply decides the outcome. It is recognised by naming the identifier just sent as
    // the payload it answers; other messages are passed over.
    auto reply = waitFor<Listener::Message>(*listener, o->timeout, [&]() -> std::optional<Listener::Message> {
        for (const auto &m : listener->messages)
            if (m.context.incomingResponseIdentifier == identifier)
                return m;
        return std::nullopt;
    });
    if (!reply)
        return failed("send",
                      Error::make(TellisErrorDomain, TellisErrorTimedOut, "no reply within the time-out"));
    std::printf("reply: %s\nincomingResponseIdentifier: %s\nfromID: %s\n", jsonOf(reply->body).c_str(),
                reply->context.incomingResponseIdentifier.c_str(), reply->fromID.c_str());
    return 0;
}

int sendFile(const std::vector<std::string> &args) {
    auto o = parse(args);
    if (!o || o->positional.size() != 2)
        return usage();
    auto service = TellisService::create(o->positional[0]);
    auto listener = std::make_shared<Listener>();
    service->addDelegate(listener, Queue::serial("tellisctl"));
    std::string identifier;
    Error error;
    // The path goes on as typed, since the call takes a file URL as well as a device path. Without
    // --metadata the receiver gets an empty dictionary.
    if (!service->sendResourceAtURL(o->positional[1], o->metadata, {TellisDefaultPairedDevice}, o->priority,
                                    Value::dictionary({{TellisSendMessageOptionTimeoutKey, o->timeout}}),
                                    &identifier, &error))
        return failed("send-file", error);
    std::printf("identifier: %s\n", identifier.c_str());
    std::fflush(stdout);
    auto result = waitFor<Listener::Result>(*listener, o->timeout, [&]() -> std::optional<Listener::Result> {
        for (const auto &r : listener->results)
            if (r.identifier == identifier)
                return r;
        return std::nullopt;
    });
    if (!result)
        return failed("send-file", Error::make(TellisErrorDomain, TellisErrorTimedOut, "no result"));
    if (!result->success)
        return failed("send-file", result->error.value_or(Error()));
    std::printf("delivered\n");
    return 0;
}

int devices(const std::vector<std::string> &args) {
    if (args.size() > 1)
        return usage();
    // Asks the service directly, with no delegate and no waiting. An empty list still counts as
    // success.
    auto service = TellisService::create(args.empty() ? kDefaultService : args[0]);
    auto list = service->devices();
    if (list.empty())
        std::printf("no devices\n");
    for (const auto &d : list)
        std::printf("%s name=\"%s\" model=%s%s%s%s fromID=%s\n", d.uniqueID.c_str(), d.name.c_str(),
                    d.modelIdentifier.c_str(), d.isDefaultPairedDevice ? " default-paired" : "",
                    d.isConnected ? " connected" : "", d.isNearby ? " nearby" : "", d.fromID.c_str());
    return 0;
}

int stats() {
    Semaphore done;
    Value result;
    // The block writes to this function's locals by reference, which holds because the function
    // cannot return before the signal. It is called even when the daemon is unreachable, so the
    // wait without a time-out ends.
    TellisGetDeliveryStatsWithCompletionBlock(Queue::serial("tellisctl"), [&](const Value &v) {
        result = v;
        done.signal();
    });
    done.wait();
    std::printf("%s\n", jsonOf(result).c_str());
    return 0;
}

int roll() {
    Semaphore done;
    auto token = NotificationCenter::defaultCenter().addObserver(
        TellisKeyRollingCompleteNotification, nullptr, [&](const Notification &) { done.signal(); });
    TellisSecurityKeyRollingRollKeys();
    // The notification comes on the main queue, which this thread serves while it waits.
    if (!Queue::runUntil([&] { return done.wait(Duration::zero()); }, seconds(600))) {
        std::fprintf(stderr, "tellisctl: the key roll did not end\n");
        return 1;
    }
    std::printf("rolled\n");
    return 0;
}

int fault(const std::vector<std::string> &args) {
    if (args.empty())
        return usage();
    xpc::Message request;
    request.setString("op", "fault");
    request.setString("fault", args[0]);
    for (size_t i = 1; i < args.size(); ++i) {
        // Splits at the first equals sign, so a=b=c sets "a" to "b=c". An argument without one
        // ends the command before anything is sent.
        auto eq = args[i].find('=');
        if (eq == std::string::npos)
            return usage();
        std::string value = args[i].substr(eq + 1);
        // Fragments let a bare JSON value keep its type: count=3 sends the number 3, while
        // mode=abc is not JSON and goes as the string "abc".
        auto parsed = json::read(value, {.allowFragments = true});
        request.set(args[i].substr(0, eq), parsed.ok() ? *parsed : Value(value));
    }
    Semaphore done;
    // Holds a placeholder until the callback replaces it; it is read only after the semaphore has
    // been signalled.
    Result<Value> reply = Value();
    controlRequest(std::move(request), Queue::serial("tellisctl"), [&](Result<Value> r) {
        reply = std::move(r);
        done.signal();
    });
    done.wait();
    if (!reply.ok())
        return failed("fault", reply.error());
    std::printf("%s\n", jsonOf(*reply).c_str());
    return 0;
}

} // namespace tellisctl
