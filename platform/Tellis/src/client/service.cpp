// TellisService: a service's connection to its daemon, its sends, and the delegate calls its events
// become.
#include <Tellis/service.h>

#include <Tellis/client_transport.h>

#include "../common/protocol.h"

#include <foundation/device_root.h>
#include <foundation/log.h>
#include <foundation/url.h>

#include <atomic>
#include <deque>
#include <fcntl.h>
#include <filesystem>

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// Anything but an array gives an empty list, and a flag that is missing or not a boolean reads as
// false.
std::vector<TellisDevice> devicesFrom(const Value &list) {
    std::vector<TellisDevice> devices;
    if (const auto *items = list.asArray())
        for (const auto &d : *items)
            devices.push_back(TellisDevice{d["identifier"].textOr(), d["name"].textOr(), d["model"].textOr(),
                                           d["defaultPaired"].asBool().value_or(false),
                                           d["connected"].asBool().value_or(false),
                                           d["nearby"].asBool().value_or(false), d["fromID"].textOr()});
    return devices;
}

std::vector<TellisAccount> accountsFrom(const Value &list) {
    std::vector<TellisAccount> accounts;
    if (const auto *items = list.asArray())
        for (const auto &a : *items)
            accounts.push_back(TellisAccount{a["uniqueID"].textOr(), a["serviceName"].textOr()});
    return accounts;
}

TellisMessageContext contextFrom(const Value &c) {
    return TellisMessageContext{c[proto::kOutgoingResponseIdentifier].textOr(),
                                c[proto::kIncomingResponseIdentifier].textOr(),
                                c[proto::kExpectsPeerResponse].asBool().value_or(false)};
}

// Keeps the order of the input: for A nearby, B not and C nearby the result is A, C. onDevices
// compares two such lists, so a changed order among nearby devices counts as a change too.
std::vector<std::string> nearbyOf(const std::vector<TellisDevice> &devices) {
    std::vector<std::string> out;
    for (const auto &d : devices)
        if (d.isNearby)
            out.push_back(d.uniqueID);
    return out;
}

} // namespace

// The part of the service that queued blocks and transport callbacks work on. It is shared apart
// from TellisService so that such a block can still finish after the service object is gone.
struct TellisService::State : std::enable_shared_from_this<TellisService::State> {
    struct Entry {
        std::weak_ptr<TellisServiceDelegate> delegate;
        // Used only for comparison in removeDelegate, never dereferenced. It still identifies the
        // entry when the weak pointer has expired, as when a delegate removes itself in its
        // destructor.
        const TellisServiceDelegate *raw = nullptr;
        QueueRef queue;
    };

    std::string name;
    std::shared_ptr<ClientTransport> transport;
    // Serial queue on which events are handled and waiting ones are flushed, so events are
    // dispatched in the order they came.
    QueueRef queue;
    // Weak because the service owns this state; a strong pointer would keep both alive for ever.
    std::weak_ptr<TellisService> service;
    // Callers of the public methods and the service's queue both reach the lists below. It is not
    // recursive, so it must be released before calling account(), forEachDelegate() or a delegate.
    mutable std::mutex mutex;
    std::vector<TellisAccount> accounts;
    std::vector<TellisDevice> devices;
    std::vector<Entry> delegates;
    std::deque<xpc::Message> waiting; // events before the first delegate

    TellisAccount account() const {
        std::lock_guard lock(mutex);
        return accounts.empty() ? TellisAccount{"local:" + name, name} : accounts.front();
    }

    // Replaces both lists under one lock, so a reader never sees accounts of one reply while this
    // call is halfway through storing them. It calls no delegate.
    void applyOpen(const xpc::Message &reply) {
        std::lock_guard lock(mutex);
        accounts = accountsFrom(reply.value()[proto::kAccounts]);
        devices = devicesFrom(reply.value()[proto::kDevices]);
    }

    // Registers the service again, using the same open request as create() but without blocking.
    // The answer is applied on the service's queue, in turn with the events; a failed one leaves
    // the earlier lists in place.
    void reopen() {
        xpc::Message open;
        open.setString(proto::kOp, proto::kOpOpen);
        open.setString(proto::kService, name);
        std::weak_ptr<State> w = weak_from_this();
        transport->requestAsync(open, [w](Result<xpc::Message> reply) {
            if (auto self = w.lock(); self && reply.ok())
                self->queue->async([self, r = *reply] { self->applyOpen(r); });
        });
    }

    // Runs on the service's queue. A device list is applied at once even without delegates, since
    // each new list replaces the last; the other events must reach a delegate and so may have to
    // wait.
    void onEvent(xpc::Message event) {
        const std::string type = event.string(proto::kEvent) ? *event.string(proto::kEvent) : std::string();
        if (type == proto::kEventDevices)
            return onDevices(devicesFrom(event.value()[proto::kDevices]));
        {
            std::lock_guard lock(mutex);
            // While older events wait, a new one goes in behind them rather than past them. With
            // no delegate it stays there; with one, the whole line is flushed in order below.
            if (delegates.empty() || !waiting.empty()) {
                waiting.push_back(std::move(event));
                if (delegates.empty())
                    return;
            }
        }
        if (!waiting.empty())
            return flush();
        dispatch(std::move(event));
    }

    void flush() {
        std::deque<xpc::Message> pending;
        {
            // The events are swapped out under the lock and dispatched after its release, because
            // dispatch() takes the same mutex again.
            std::lock_guard lock(mutex);
            pending.swap(waiting);
        }
        for (auto &event : pending)
            dispatch(std::move(event));
    }

    // Stores the new list before telling anyone, so a delegate that asks devices() during the call
    // gets at least this list or a later one.
    void onDevices(std::vector<TellisDevice> now) {
        std::vector<TellisDevice> before;
        {
            std::lock_guard lock(mutex);
            before = devices;
            devices = now;
        }
        // A list equal to the stored one, in the same order, causes no calls.
        if (before == now)
            return;
        const bool nearbyChanged = nearbyOf(before) != nearbyOf(now);
        // The null completion means that device events are not acknowledged, unlike those that go
        // through dispatch().
        forEachDelegate(
            [now, nearbyChanged](TellisService &s, TellisServiceDelegate &d) {
                d.devicesChanged(s, now);
                if (nearbyChanged)
                    d.nearbyDevicesChanged(s, now);
            },
            nullptr);
    }

    // Calls `call` on every live delegate on its queue; `done` runs once after the last of them.
    void forEachDelegate(std::function<void(TellisService &, TellisServiceDelegate &)> call,
                         std::function<void()> done) {
        // Works on a copy, so delegates can add or remove delegates during their call without a
        // deadlock or a broken iteration. A change made meanwhile takes effect from the next
        // event.
        std::vector<Entry> entries;
        {
            std::lock_guard lock(mutex);
            // Expired entries are removed here, so a delegate that was destroyed without
            // removeDelegate() is not counted below.
            std::erase_if(delegates, [](const Entry &e) { return e.delegate.expired(); });
            entries = delegates;
        }
        // The strong reference is captured by each queued call and keeps the service alive until
        // the last of them has run.
        auto self = service.lock();
        if (!self || entries.empty())
            return; // nothing is acknowledged: the daemon keeps it for whoever comes next
        // Counts the calls still to finish, as delegates may run on different queues. With three
        // delegates fetch_sub returns 3, 2 and 1, and the one that gets 1 runs `done`. A delegate
        // that died in the meantime is skipped but still counted down, otherwise `done` would
        // never run.
        auto remaining = std::make_shared<std::atomic<size_t>>(entries.size());
        for (const auto &entry : entries) {
            auto run = [entry, call, done, remaining, self] {
                if (auto delegate = entry.delegate.lock())
                    call(*self, *delegate);
                if (remaining->fetch_sub(1) == 1 && done)
                    done();
            };
            // On the delegate's queue: on a turn of it when it is idle, else queued behind its work.
            if (Queue::Turn turn = entry.queue->takeTurnIfIdle())
                run();
            else
                entry.queue->async(run);
        }
    }

    // Turns one event into a delegate call by its type and, for incoming ones, its kind. The
    // acknowledgement is passed as the completion, so the daemon hears of it only after each
    // delegate has had its turn.
    void dispatch(xpc::Message event) {
        const Value &e = event.value();
        const uint64_t eventID = e[proto::kEventID].asUInt64().value_or(0);
        // Holds the state weakly: if it is gone by the time the last delegate returns, no
        // acknowledgement is sent.
        auto acknowledge = [w = weak_from_this(), eventID] {
            if (auto self = w.lock()) {
                xpc::Message ack;
                ack.setString(proto::kOp, proto::kOpAck);
                ack.setUInt64(proto::kEventID, eventID);
                self->transport->post(ack);
            }
        };
        const std::string type = e[proto::kEvent].textOr();
        const TellisAccount account = this->account();
        if (type == proto::kEventResult) {
            // Stays empty when the event carries no error, which the delegate receives as nullopt.
            std::optional<Error> error;
            if (const Value *carried = e.find(proto::kError))
                error = Error::fromValue(*carried);
            return forEachDelegate(
                [account, guid = e[proto::kGuid].textOr(), ok = e[proto::kSuccess].asBool().value_or(false),
                 error](TellisService &s, TellisServiceDelegate &d) {
                    d.didSendWithSuccess(s, account, guid, ok, error);
                },
                acknowledge);
        }
        if (type == proto::kEventReceipt)
            return forEachDelegate(
                [account, guid = e[proto::kGuid].textOr(),
                 context = contextFrom(e[proto::kContext])](TellisService &s, TellisServiceDelegate &d) {
                    d.hasBeenDelivered(s, account, guid, context);
                },
                acknowledge);
        // An event of another type has no delegate call to wait for and is acknowledged right
        // away.
        if (type != proto::kEventIncoming)
            return acknowledge();
        const std::string kind = e[proto::kKind].textOr();
        const std::string fromID = e[proto::kFromID].textOr();
        const TellisMessageContext context = contextFrom(e[proto::kContext]);
        if (kind == "message")
            return forEachDelegate(
                [account, body = e[proto::kBody], fromID, context](TellisService &s,
                                                                   TellisServiceDelegate &d) {
                    d.incomingMessage(s, account, body, fromID, context);
                },
                acknowledge);
        if (kind == "resource")
            return forEachDelegate(
                [account, path = e[proto::kPath].textOr(), metadata = e[proto::kMetadata], fromID,
                 context](TellisService &s, TellisServiceDelegate &d) {
                    d.incomingResource(s, account, path, metadata, fromID, context);
                },
                acknowledge);
        // The remaining kinds carry bytes; a missing or mistyped field becomes empty data, and the
        // delegates are still called.
        Data data = e[proto::kData].asData() ? *e[proto::kData].asData() : Data();
        if (kind == "protobuf") {
            TellisProtobuf protobuf{static_cast<uint16_t>(e[proto::kProtobufType].asInt64().value_or(0)),
                                    e[proto::kProtobufIsResponse].asBool().value_or(false), std::move(data)};
            return forEachDelegate(
                [account, protobuf, fromID, context](TellisService &s, TellisServiceDelegate &d) {
                    d.incomingUnhandledProtobuf(s, account, protobuf, fromID, context);
                },
                acknowledge);
        }
        // Any kind not handled above is delivered as plain data, not only the kind named "data".
        forEachDelegate(
            [account, data, fromID, context](TellisService &s, TellisServiceDelegate &d) {
                d.incomingData(s, account, data, fromID, context);
            },
            acknowledge);
    }

    // The common end of the four public sends: the caller fills in the kind and payload, and this
    // adds the operation, priority, destinations and options. It blocks until the daemon replies.
    // Both out pointers may be null; `error` is written only on failure and `identifier` only on
    // success.
    bool send(xpc::Message request, const TellisDestinations &destinations, int priority,
              const Value &options, std::string *identifier, Error *error) {
        request.setString(proto::kOp, proto::kOpSend);
        request.setInt64(proto::kPriority, priority);
        Value::Array to;
        for (const auto &d : destinations)
            to.emplace_back(d);
        request.set(proto::kDestinations, Value(std::move(to)));
        // Options of any other type, including null, are sent as an empty dictionary.
        request.set(proto::kOptions, options.isDictionary() ? options : Value::dictionary());
        auto reply = transport->request(std::move(request));
        if (!reply.ok()) {
            if (error)
                *error = reply.error();
            return false;
        }
        if (identifier)
            *identifier =
                reply->string(proto::kIdentifier) ? *reply->string(proto::kIdentifier) : std::string();
        return true;
    }
};

// Builds the state, links it with the service, installs the handlers and only then opens, so that
// events which arrive around the open already have somewhere to go. The open blocks the caller. If
// it fails, the service is still returned, with empty lists, and can be filled later by reopen().
std::shared_ptr<TellisService> TellisService::create(std::string name) {
    auto state = std::make_shared<State>();
    state->name = name;
    state->transport = makeClientTransport();
    state->queue = Queue::serial("com.corvane.tellis.service." + name);
    auto service = std::make_shared<TellisService>(name, state);
    state->service = service;
    // The state owns the transport and the transport holds the handlers, so they capture the state
    // weakly to avoid a cycle.
    std::weak_ptr<State> w = state;
    state->transport->setEventQueue(state->queue);
    state->transport->setHandlers(
        [w](xpc::Message event) {
            auto s = w.lock();
            if (!s)
                return;
            // Events already on the service's queue are handled in place; others are moved to it.
            // Either way onEvent() runs there and never in parallel with itself.
            if (s->queue->isCurrent())
                return s->onEvent(std::move(event));
            s->queue->async([s, event = std::move(event)]() mutable { s->onEvent(std::move(event)); });
        },
        [w] {
            if (auto s = w.lock())
                s->reopen();
        });
    xpc::Message open;
    open.setString(proto::kOp, proto::kOpOpen);
    open.setString(proto::kService, name);
    auto reply = state->transport->request(open);
    // Applied on the caller's thread, unlike in reopen(), so accounts() and devices() are filled
    // when create() returns.
    if (reply.ok())
        state->applyOpen(*reply);
    else
        log::toSystemLog(log::Level::Error, "Tellis",
                         "cannot open the service " + name + ": " + reply.error().localizedDescription());
    return service;
}

TellisService::TellisService(std::string name, std::shared_ptr<State> state)
    : name_(std::move(name)), state_(std::move(state)) {}

// Closes the transport explicitly, because queued blocks may keep the state, and with it the
// transport, alive beyond the service.
TellisService::~TellisService() { state_->transport->close(); }

std::vector<TellisAccount> TellisService::accounts() const {
    std::lock_guard lock(state_->mutex);
    return state_->accounts;
}

std::vector<TellisDevice> TellisService::devices() const {
    std::lock_guard lock(state_->mutex);
    return state_->devices;
}

// A null delegate is ignored and a null queue means the main queue. There is no check for
// duplicates: a delegate added twice is called twice for each event.
void TellisService::addDelegate(const std::shared_ptr<TellisServiceDelegate> &delegate, QueueRef queue) {
    if (!delegate)
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->delegates.push_back({delegate, delegate.get(), queue ? queue : Queue::main()});
    }
    // Delivers what came in before the first delegate. It is queued after the entry is in the
    // list, so the flush finds the new delegate, and it runs on the service's queue to keep its
    // place among other events.
    state_->queue->async([s = state_] { s->flush(); });
}

// Removes each entry for this delegate, even if it was added more than once. A call already queued
// from an earlier copy of the list can still reach it while it is alive.
void TellisService::removeDelegate(const TellisServiceDelegate *delegate) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->delegates, [delegate](const State::Entry &e) { return e.raw == delegate; });
}

// The kind set here selects the delegate method on arrival: "message" leads to incomingMessage, as
// dispatch() shows. The other sends differ only in kind and payload.
bool TellisService::sendMessage(const Value &message, const TellisDestinations &destinations, int priority,
                                const Value &options, std::string *identifier, Error *error) {
    xpc::Message request;
    request.setString(proto::kKind, "message");
    request.set(proto::kBody, message);
    return state_->send(std::move(request), destinations, priority, options, identifier, error);
}

bool TellisService::sendData(const Data &data, const TellisDestinations &destinations, int priority,
                             const Value &options, std::string *identifier, Error *error) {
    xpc::Message request;
    request.setString(proto::kKind, "data");
    request.setData(proto::kData, data);
    return state_->send(std::move(request), destinations, priority, options, identifier, error);
}

// The type and the response flag travel beside the bytes as separate fields, from which dispatch()
// rebuilds the TellisProtobuf.
bool TellisService::sendProtobuf(const TellisProtobuf &protobuf, const TellisDestinations &destinations,
                                 int priority, const Value &options, std::string *identifier, Error *error) {
    xpc::Message request;
    request.setString(proto::kKind, "protobuf");
    request.setData(proto::kData, protobuf.data);
    request.setInt64(proto::kProtobufType, protobuf.type);
    request.setBool(proto::kProtobufIsResponse, protobuf.isResponse);
    return state_->send(std::move(request), destinations, priority, options, identifier, error);
}

bool TellisService::sendResourceAtURL(const std::string &url, const Value &metadata,
                                      const TellisDestinations &destinations, int priority,
                                      const Value &options, std::string *identifier, Error *error) {
    std::string path = url;
    if (auto parsed = URL::fromString(url); parsed && parsed->isFileURL())
        path = parsed->path();
    // Opened in the calling process, so the caller's own access to the file decides. O_CLOEXEC
    // keeps the descriptor out of programs it executes, and O_NOCTTY keeps a terminal at that path
    // from becoming its controlling terminal.
    auto fd = device::openFile(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (!fd.ok()) {
        // The reason for the failed open is kept as the underlying error; nothing has been sent to
        // the daemon at this point.
        if (error)
            *error = Error::make(TellisErrorDomain, TellisErrorBadRequest, "the file cannot be read")
                         .setUnderlyingError(fd.error());
        return false;
    }
    xpc::Message request;
    request.setString(proto::kKind, "resource");
    // The request carries the open descriptor and the bare file name, not the path.
    request.setFd(proto::kFile, std::make_shared<xpc::FileDescriptor>(*fd));
    request.setString(proto::kName, std::filesystem::path(path).filename().string());
    request.set(proto::kMetadata, metadata.isDictionary() ? metadata : Value::dictionary());
    return state_->send(std::move(request), destinations, priority, options, identifier, error);
}

// Posted without waiting for a reply, so a failure is not reported to the caller.
void TellisService::setPreferInfraWiFi(bool prefer) {
    xpc::Message request;
    request.setString(proto::kOp, proto::kOpPreferInfraWiFi);
    request.setBool(proto::kValue, prefer);
    state_->transport->post(std::move(request));
}

} // namespace tellis
