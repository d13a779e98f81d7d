// The wrist peer: its services' delegates, the rules' answers and the record.
#include <WristPeer/wrist_peer.h>

#include "script.h"

#include <Tellis/service.h>

#include <dispatch/queue.h>
#include <foundation/base64.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/log.h>
#include <foundation/plist.h>
#include <security/digest.h>

#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace wrist {

using namespace platform;
using namespace tellis;

namespace {

// High half of each byte first, so 0xAF gives "af" and the text is twice as long as the data.
std::string hex(const Data &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// What JSON can hold of a value: data as Base64 text, dates as seconds.
Value jsonable(const Value &v) {
    if (const Data *d = v.asData())
        return Value(base64Encode(*d));
    if (auto date = v.asDate(); v.isDate() && date)
        return Value(date->unixSeconds());
    // Containers are rebuilt item by item, because data or a date can sit at any depth.
    if (const auto *items = v.asArray()) {
        Value::Array out;
        for (const auto &item : *items)
            out.push_back(jsonable(item));
        return Value(std::move(out));
    }
    if (const auto *entries = v.asDictionary()) {
        Value out = Value::dictionary();
        for (const auto &[key, item] : *entries)
            out.set(key, jsonable(item));
        return out;
    }
    return v;
}

} // namespace

// What the peer's delegates, its delayed answers and its owner share. The services and delegates
// are touched only in work run on the serial queue, so they need no lock. The records are also
// read by callers on other threads and have the mutex. It is held by shared_ptr so that delegates
// and pending blocks can refer to it weakly.
struct WristPeer::State : std::enable_shared_from_this<WristPeer::State> {
    Script script;
    QueueRef queue = Queue::serial("com.corvane.wristpeer");
    std::vector<std::shared_ptr<TellisService>> services;
    std::vector<std::shared_ptr<TellisServiceDelegate>> delegates;
    mutable std::mutex mutex;
    std::vector<Value> records;

    // Keeps the line in memory first and then appends it to the file, so a file that cannot be
    // opened does not lose the line for records(). The lock covers only the list; it is released
    // before the file work so that a slow disk does not hold up a reader.
    void record(Value line) {
        Value shown = jsonable(line);
        auto text = json::write(shown);
        {
            std::lock_guard lock(mutex);
            records.push_back(shown);
        }
        if (!text.ok())
            return;
        std::string folder = std::filesystem::path(script.record).parent_path().string();
        (void)files::createFolder(folder, true, 0755);
        // Opened anew for each line and in append mode, so lines already in the file stay and new
        // ones follow them.
        auto fd = device::openFile(script.record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (!fd.ok())
            return;
        std::string lineText = *text + "\n";
        (void)!::write(*fd, lineText.data(), lineText.size());
        ::close(*fd);
    }

    // Null when the script did not open that service, and for every name once the destructor has
    // cleared the list.
    std::shared_ptr<TellisService> serviceNamed(const std::string &name) {
        for (const auto &s : services)
            if (s->name() == name)
                return s;
        return nullptr;
    }

    // Runs on the queue, by way of schedule. It sends the payload, then records an "out" line that
    // also holds the outcome of the send call.
    void answer(const Answer &a, const std::string &serviceName, const Value &incoming,
                const std::string &replyTo) {
        auto service = serviceNamed(serviceName);
        if (!service)
            return;
        Value options = Value::dictionary();
        // A reply needs both the rule's wish and an identifier to cite. Unsolicited payloads come
        // with an empty replyTo and so go out as ordinary sends.
        if (a.reply && !replyTo.empty())
            options.set(TellisSendMessageOptionPeerResponseIdentifierKey, replyTo);
        std::string identifier;
        Error error;
        bool sent = false;
        Value line = Value::dictionary({{"direction", "out"}, {"service", serviceName}, {"kind", a.kind}});
        if (a.kind == "message") {
            // A copy, because the rule's own body must stay unchanged for the next match. An
            // echoed key replaces a body key of the same name, and one missing from the incoming
            // message is skipped. With echo ["TellisSession"] and an incoming value "S-1", the
            // body goes out with "S-1" added.
            Value body = a.body;
            for (const auto &key : a.echo)
                if (const Value *v = incoming.find(key))
                    body.set(key, *v);
            sent = service->sendMessage(body, {TellisDefaultPairedDevice}, a.priority, options, &identifier,
                                        &error);
            line.set("body", body);
        } else if (a.kind == "data") {
            sent = service->sendData(a.data, {TellisDefaultPairedDevice}, a.priority, options, &identifier,
                                     &error);
            line.set("data", Value(a.data));
        } else {
            sent = service->sendResourceAtURL(a.path, a.metadata, {TellisDefaultPairedDevice}, a.priority,
                                              options, &identifier, &error);
            line.set("path", a.path);
        }
        // The identifier filled in by the send call. The later "result" line from
        // didSendWithSuccess carries one too, which lets a reader pair the two.
        line.set("identifier", identifier);
        if (!replyTo.empty() && a.reply)
            line.set("replyTo", replyTo);
        // A failed send is still recorded, with its error, so the record shows that a rule did
        // fire.
        if (!sent)
            line.set("error", error.localizedDescription());
        record(std::move(line));
    }

    // Answers now or after the rule's delay; never for "never".
    void schedule(const Answer &a, const std::string &service, const Value &incoming,
                  const std::string &replyTo) {
        if (a.never)
            return;
        // Weak, so that an answer waiting out a long delay does not keep the state alive; if the
        // peer is gone when it comes due, nothing is sent. The other captures are copies, because
        // the referenced arguments may be gone by then.
        std::weak_ptr<State> w = weak_from_this();
        auto go = [w, a, service, incoming, replyTo] {
            if (auto self = w.lock())
                self->answer(a, service, incoming, replyTo);
        };
        // Even an answer without delay is queued rather than sent from here. The delegate callback
        // that led to it returns first, and in start() the services are all in place before it
        // runs.
        if (a.after > 0)
            queue->asyncAfter(seconds(a.after), go);
        else
            queue->async(go);
    }

    // The common path of the four incoming callbacks. The payload is recorded before the rules are
    // tried, so an unmatched one is on record too and an "in" line precedes the "out" line of its
    // answer.
    void incoming(const std::string &service, const std::string &kind, Value line, const Value &message,
                  const TellisMessageContext &context) {
        line.set("direction", "in");
        line.set("service", service);
        line.set("kind", kind);
        // This is the identifier a reply must cite, and it is passed to schedule below as replyTo.
        // The incoming response identifier is the opposite: it is set when this payload itself
        // answers an earlier one.
        line.set("identifier", context.outgoingResponseIdentifier);
        if (!context.incomingResponseIdentifier.empty())
            line.set("incomingResponseIdentifier", context.incomingResponseIdentifier);
        line.set("expectsResponse", context.expectsPeerResponse);
        record(std::move(line));
        for (const auto &rule : script.rules) {
            if ((rule.service && *rule.service != service) || (rule.kind && *rule.kind != kind))
                continue;
            // Keys are compared with the message body, or with a resource's metadata. Data and
            // protobuf payloads pass an empty dictionary, so a rule that lists keys never matches
            // them. A rule without keys passes this test at once.
            bool keysMatch = true;
            for (const auto &[key, value] : rule.keys) {
                const Value *v = message.find(key);
                keysMatch = keysMatch && v && *v == value;
            }
            if (!keysMatch)
                continue;
            schedule(rule.answer, service, message, context.outgoingResponseIdentifier);
            // Stops at the first match, so special rules must stand before general ones. A "never"
            // rule also ends the search, which lets it silence a payload that a later rule would
            // answer.
            return;
        }
    }
};

namespace {

// Turns the service's callbacks into record lines and passes payloads on to the rules. Its
// reference to the state is weak because the state owns the delegates; a strong one would be a
// cycle that keeps both alive.
class Delegate : public TellisServiceDelegate {
public:
    explicit Delegate(std::weak_ptr<WristPeer::State> state) : state_(std::move(state)) {}
    void incomingMessage(TellisService &s, const TellisAccount &, const Value &message,
                         const std::string &fromID, const TellisMessageContext &context) override {
        if (auto state = state_.lock())
            state->incoming(s.name(), "message", Value::dictionary({{"fromID", fromID}, {"body", message}}),
                            message, context);
    }
    void incomingData(TellisService &s, const TellisAccount &, const Data &data, const std::string &fromID,
                      const TellisMessageContext &context) override {
        if (auto state = state_.lock())
            state->incoming(s.name(), "data", Value::dictionary({{"fromID", fromID}, {"data", Value(data)}}),
                            Value::dictionary(), context);
    }
    void incomingResource(TellisService &s, const TellisAccount &, const std::string &path,
                          const Value &metadata, const std::string &fromID,
                          const TellisMessageContext &context) override {
        auto state = state_.lock();
        if (!state)
            return;
        Value line = Value::dictionary({{"fromID", fromID},
                                        {"metadata", metadata},
                                        {"name", std::filesystem::path(path).filename().string()}});
        // The path is a device path, while the file functions need one on the host. If it cannot
        // be mapped, the line goes out without size and digest.
        if (auto host = device::hostPath(path); host.ok()) {
            std::error_code ec;
            line.set("size", Value::unsignedInteger(std::filesystem::file_size(*host, ec)));
            // The digest lets a test compare the received file with its source without the
            // contents entering the record.
            if (auto digest = security::digestFile(security::DigestAlgorithm::SHA256, *host); digest.ok())
                line.set("sha256", hex(*digest));
        }
        state->incoming(s.name(), "resource", std::move(line), metadata, context);
    }
    void incomingUnhandledProtobuf(TellisService &s, const TellisAccount &, const TellisProtobuf &protobuf,
                                   const std::string &fromID, const TellisMessageContext &context) override {
        if (auto state = state_.lock())
            state->incoming(
                s.name(), "protobuf",
                Value::dictionary(
                    {{"fromID", fromID}, {"type", protobuf.type}, {"data", Value(protobuf.data)}}),
                Value::dictionary(), context);
    }
    // Reports how an earlier send ended. It goes straight to the record, since no rule answers a
    // result.
    void didSendWithSuccess(TellisService &s, const TellisAccount &, const std::string &identifier,
                            bool success, const std::optional<Error> &error) override {
        if (auto state = state_.lock())
            state->record(
                Value::dictionary({{"direction", "result"},
                                   {"service", s.name()},
                                   {"identifier", identifier},
                                   {"success", success},
                                   {"error", error ? error->localizedDescription() : std::string()}}));
    }

private:
    std::weak_ptr<WristPeer::State> state_;
};

} // namespace

// Only parses and stores; no service exists until start() is called.
Result<std::unique_ptr<WristPeer>> WristPeer::fromScript(const Value &script) {
    PLATFORM_TRY_ASSIGN(Script parsed, parseScript(script));
    auto state = std::make_shared<State>();
    state->script = std::move(parsed);
    return std::unique_ptr<WristPeer>(new WristPeer(std::move(state)));
}

Result<std::unique_ptr<WristPeer>> WristPeer::fromFile(const std::string &path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return Error::posix(ec.value(), "read the script " + path);
    std::string text(size, '\0');
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return Error::posix(errno, "read the script " + path);
    size_t read = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    // Cuts the text to the bytes really read, so that a short read leaves no trailing zero bytes
    // for the JSON reader.
    text.resize(read);
    PLATFORM_TRY_ASSIGN(Value script, json::read(text));
    return fromScript(script);
}

WristPeer::WristPeer(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Clearing on the queue waits for a running callback or answer to finish, so the lists never
// change under it. Blocks still waiting hold only weak references and do nothing once the state is
// gone.
WristPeer::~WristPeer() {
    state_->queue->sync([s = state_] {
        s->delegates.clear();
        s->services.clear();
    });
}

// All the setup is one block on the serial queue. Payloads are delivered on that same queue, so
// none is handled until every service is in the list and its answer can find it.
Status WristPeer::start() {
    std::vector<std::string> missing;
    state_->queue->sync([&, s = state_] {
        for (const auto &name : s->script.services) {
            auto service = TellisService::create(name);
            // A service without an account is logged but still set up, and start() still succeeds.
            if (service->accounts().empty())
                missing.push_back(name);
            auto delegate = std::make_shared<Delegate>(s);
            service->addDelegate(delegate, s->queue);
            s->services.push_back(service);
            s->delegates.push_back(delegate);
        }
        // Comes after the services are created, and the delays count from here. The empty message
        // gives "echo" nothing to copy.
        for (const auto &u : s->script.unsolicited)
            s->schedule(u, u.service, Value::dictionary(), "");
    });
    for (const auto &name : missing)
        log::toSystemLog(log::Level::Error, "wrist-peer", "no account on " + name);
    return {};
}

// Returns a copy made under the lock, so the caller can walk it while the peer goes on recording.
std::vector<Value> WristPeer::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

} // namespace wrist
