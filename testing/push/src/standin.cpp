// The push daemon stand-in (see standin.h): one messaging connection to the port, its own codec of
// the deliveries, and a record of what the connection told, kept here and in a JSON-lines file.
#include <testing/push/standin.h>

#include <xpc/connection.h>

#include <dispatch/queue.h>
#include <dispatch/source.h>
#include <foundation/append_file.h>
#include <foundation/files.h>
#include <foundation/json.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace testing_push {

using namespace platform;

namespace {

Value publicTokenDelivery(const Data &token) {
    return Value::dictionary({{"kind", "publicToken"}, {"token", token}});
}

} // namespace

// Events arrive on the queue and are stored under the mutex, then changed wakes the waiting
// methods, which run on the callers' threads. The connection's handler and the timer refer to this
// object weakly; the PushStandin holds it.
struct PushStandin::State : std::enable_shared_from_this<State> {
    Options options;
    // Serial, so events are handled one at a time and in order; the timer for a later token runs
    // here too.
    QueueRef queue = Queue::serial("push-standin");
    xpc::ConnectionRef connection;
    // Set only for PublicTokenTiming::Later, and kept here so that the destructor can cancel it.
    std::shared_ptr<TimerSource> laterToken;
    device::AppendFile record;

    mutable std::mutex mutex;
    ClockCondition changed;
    // No value means that the peer has not told its topics since connecting or since the last
    // interruption; an empty list means that it told of none.
    std::optional<std::vector<std::string>> enabledTopics;
    std::vector<TokenRequest> tokenRequests;
    std::vector<Value> told;
    size_t interruptions = 0;
    bool tokenOwed = false; // the public token goes first on the next delivery
    bool invalid = false;

    void handle(const xpc::Event &event);
    void took(const Value &message);
    Status send(const Value &delivery);
    std::string recordPath() const { return std::string(kRecordFolder) + "/" + options.port + ".jsonl"; }
};

void PushStandin::State::handle(const xpc::Event &event) {
    if (const xpc::Message *message = event.message()) {
        took(message->value());
        return;
    }
    std::lock_guard lock(mutex);
    // The topics belonged to the lost connection, so they are forgotten and waitForEnabledTopics
    // waits for fresh ones. Token requests and told messages stay, as they record the whole run.
    // The public token is owed again unless the options say Never.
    if (event.error() == xpc::ConnectionError::Interrupted) {
        ++interruptions;
        enabledTopics.reset();
        tokenOwed = options.publicToken != PublicTokenTiming::Never;
    } else if (event.error() == xpc::ConnectionError::Invalid) {
        invalid = true;
    }
    changed.notifyAll();
}

void PushStandin::State::took(const Value &message) {
    // The line is appended before the mutex is taken, so file work does not hold up readers, and
    // before waiters are woken.
    if (auto line = json::write(message); line.ok())
        (void)record.append(recordPath(), *line + "\n");
    std::lock_guard lock(mutex);
    told.push_back(message);
    const std::string kind = message["kind"].textOr();
    if (kind == "enabledTopics") {
        // A message without a topics array still counts as told and leaves an empty list, which
        // ends the wait for topics.
        std::vector<std::string> topics;
        if (const auto *list = message["topics"].asArray())
            for (const auto &topic : *list)
                topics.push_back(topic.textOr());
        enabledTopics = std::move(topics);
    } else if (kind == "tokenRequest") {
        // The identifier stays without a value unless the message carries one as text, so an
        // absent identifier differs from an empty one.
        TokenRequest request{message["environment"].textOr(), message["topic"].textOr(), std::nullopt};
        if (const std::string *identifier = message["identifier"].asText())
            request.identifier = *identifier;
        tokenRequests.push_back(std::move(request));
    }
    changed.notifyAll();
}

// Every delivery passes through here, so whichever comes first after an interruption is preceded
// by the public token. If sending that token fails, its error is returned and the delivery is not
// sent.
Status PushStandin::State::send(const Value &delivery) {
    bool tokenFirst = false;
    {
        std::lock_guard lock(mutex);
        // Reads and clears the debt in one step: when two threads send at once, one gets true and
        // the other false, so the token goes out once. The lock ends before sending, as event
        // handling needs the same mutex.
        std::swap(tokenFirst, tokenOwed);
    }
    if (tokenFirst)
        PLATFORM_TRY(connection->send(xpc::Message(publicTokenDelivery(options.token))));
    return connection->send(xpc::Message(delivery));
}

// A fixed pattern, 32 bytes counting from 0 to 31, so that tests can predict the token.
Data PushStandin::defaultToken() {
    Data token(32);
    for (size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<uint8_t>(i);
    return token;
}

Result<std::unique_ptr<PushStandin>> PushStandin::connect(Options options) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    (void)files::createFolder(kRecordFolder);
    state->connection = xpc::Connection::create(state->options.port, state->queue);
    // The state owns the connection and the connection keeps the handler; a strong reference in
    // the handler would close that circle and keep the state alive for good.
    std::weak_ptr<State> weak = state;
    // Installed before resume, so that the first event already finds a handler.
    state->connection->setEventHandler([weak](const xpc::Event &event) {
        if (auto self = weak.lock())
            self->handle(event);
    });
    state->connection->resume();
    if (!state->connection->isValid())
        return Error::make(kGeneralErrorDomain, 4, "nothing serves " + state->options.port);
    std::unique_ptr<PushStandin> standin(new PushStandin(state));
    switch (state->options.publicToken) {
    case PublicTokenTiming::AtOnce:
        PLATFORM_TRY(standin->deliverPublicToken());
        break;
    case PublicTokenTiming::Later:
        // Uses the connection's queue, so the late token does not run at the same time as an event
        // handler.
        state->laterToken = TimerSource::make(state->queue);
        state->laterToken->setEventHandler([weak] {
            if (auto self = weak.lock())
                (void)self->send(publicTokenDelivery(self->options.token));
        });
        state->laterToken->setTimer(state->options.tokenDelay);
        state->laterToken->resume();
        break;
    case PublicTokenTiming::Never:
        break;
    }
    return standin;
}

PushStandin::~PushStandin() {
    if (state_->laterToken)
        state_->laterToken->cancel();
    state_->connection->cancel();
}

Status PushStandin::deliverPublicToken() { return state_->send(publicTokenDelivery(state_->options.token)); }

Status PushStandin::deliverToken(const std::string &topic, const std::optional<std::string> &identifier,
                                 const Data &token) {
    // The identifier key is left out when there is none, matching how token requests are read.
    Value delivery = Value::dictionary({{"kind", "token"}, {"topic", topic}, {"token", token}});
    if (identifier)
        delivery.set("identifier", *identifier);
    return state_->send(delivery);
}

Status PushStandin::deliverMessage(const std::string &topic, const Value &payload) {
    return state_->send(Value::dictionary({{"kind", "message"}, {"topic", topic}, {"payload", payload}}));
}

size_t PushStandin::deliverBurst(const std::string &topic, size_t count, size_t threads,
                                 const Value &payload) {
    // Zero threads is raised to one; otherwise nothing would be sent and the step below would be
    // zero.
    threads = std::max<size_t>(threads, 1);
    std::atomic<size_t> sent{0};
    std::vector<std::thread> senders;
    for (size_t t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            // Each thread starts at its own index and steps by the thread count: for 5 messages on
            // 2 threads, one sends 0, 2 and 4, the other 1 and 3. So the shares add up to count
            // exactly, even when it does not divide evenly.
            for (size_t i = t; i < count; i += threads)
                if (deliverMessage(topic, payload).ok())
                    ++sent;
        });
    // The threads use this call's locals by reference, so they must end before it returns. The
    // result counts successful sends and can be less than count.
    for (auto &sender : senders)
        sender.join();
    return sent;
}

// Goes straight to the connection instead of through send, so it does not pay an owed public
// token. A timeout or an error event carries no message and gives false, as does a reply of
// another kind.
bool PushStandin::flush(Duration timeout) {
    xpc::Event reply =
        state_->connection->sendWithReplySync(xpc::Message(Value::dictionary({{"kind", "flush"}})), timeout);
    return reply.message() && reply.message()->string("kind") &&
           *reply.message()->string("kind") == "flushed";
}

std::optional<std::vector<std::string>> PushStandin::enabledTopics() const {
    // The copy is made under the lock, so the caller can use it while new events change the state.
    std::lock_guard lock(state_->mutex);
    return state_->enabledTopics;
}

std::vector<TokenRequest> PushStandin::tokenRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokenRequests;
}

std::vector<Value> PushStandin::told() const {
    std::lock_guard lock(state_->mutex);
    return state_->told;
}

bool PushStandin::waitForEnabledTopics(Duration timeout) {
    // Interrupted, the port is served again only once something is sent: the token that a new
    // connection gets first goes now, so that the topics can come.
    bool reconnect;
    {
        // The lock covers only this check, because send takes the same mutex and would deadlock if
        // it were still held.
        std::lock_guard lock(state_->mutex);
        reconnect = state_->tokenOwed && !state_->enabledTopics;
    }
    // This flush asks for no reply; it merely gives send something to put the owed token in front
    // of.
    if (reconnect)
        (void)state_->send(Value::dictionary({{"kind", "flush"}}));
    std::unique_lock lock(state_->mutex);
    return state_->changed.waitFor(lock, timeout, [&] { return state_->enabledTopics.has_value(); });
}

// Counts requests since connect, not since this call: if two have already come, waiting for 2
// returns at once and waiting for 3 needs one more.
bool PushStandin::waitForTokenRequests(size_t count, Duration timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.waitFor(lock, timeout, [&] { return state_->tokenRequests.size() >= count; });
}

// The total only grows, so to await the next interruption, read interruptions() first and wait for
// that number plus one.
bool PushStandin::waitForInterruptions(size_t count, Duration timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.waitFor(lock, timeout, [&] { return state_->interruptions >= count; });
}

size_t PushStandin::interruptions() const {
    std::lock_guard lock(state_->mutex);
    return state_->interruptions;
}

} // namespace testing_push
