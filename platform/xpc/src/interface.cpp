// Exported interfaces over dictionaries. Arguments are checked against the interface on both ends:
// the sender encodes only what the operation declares, the receiver decodes only what its own copy of
// the interface allows, so a peer cannot slip in a class the receiver did not list.
#include <xpc/interface.h>

#include <xpc/frame.h>

#include "log.h"

#include <foundation/keyed_archive.h>

#include <mutex>

namespace platform::xpc {

namespace detail {

// Holds the state shared by the connection, its proxies and its running calls. An incoming message
// goes through dispatch, which looks up target and operation, decodes the arguments and runs the
// handler; the Invocation then encodes the answer. RemoteProxy::call goes the other way with the
// same encode and decode. Both directions use the keys $op, $target, $args and $error. Proxies,
// invocations and callbacks hold the core weakly, so they can outlive it and must lock it before
// use.
class InterfaceCore : public std::enable_shared_from_this<InterfaceCore> {
public:
    explicit InterfaceCore(ConnectionRef connection) : connection_(std::move(connection)) {}

    void start();
    Result<Value> encode(const Arguments &arguments, const std::vector<ArgumentKind> &kinds);
    Result<Arguments> decode(const Value &encoded, const std::vector<ArgumentKind> &kinds);
    void dispatch(const Message &message);
    void refuse(const Message &message, const std::string &why);

    ConnectionRef connection_;
    // Serial, and used both for connection events and for the callbacks of sendWithReply.
    QueueRef queue_ = Queue::serial("xpc.interface");
    // Guards the object table, both interfaces and both handlers. Not recursive, so no handler may
    // run while it is held: a handler that replies with a proxy gets back here through encode.
    std::mutex mutex_;
    InterfaceRef exportedInterface_;
    InterfaceRef remoteInterface_;
    std::map<uint64_t, ExportedObjectRef> objects_; // 0: the exported object
    // Starts at 1 because target 0 is reserved for the exported object.
    uint64_t nextObject_ = 1;
    std::function<void()> invalidation_;
    std::function<void()> interruption_;
};

namespace {
Error interfaceError(int64_t code, std::string text) {
    return Error::make(kXPCErrorDomain, code, std::move(text));
}
} // namespace

// Must run after a shared_ptr owns the core, which is why it is not part of the constructor: there
// weak_from_this would still be empty, and each event would be dropped.
void InterfaceCore::start() {
    std::weak_ptr<InterfaceCore> weak = weak_from_this();
    connection_->setTargetQueue(queue_);
    // The core owns the connection, so a strong capture in the connection's own handler would tie
    // the two in a cycle.
    connection_->setEventHandler([weak](const Event &event) {
        auto self = weak.lock();
        if (!self)
            return;
        if (const Message *m = event.message()) {
            self->dispatch(*m);
            return;
        }
        // The handler is picked under the lock but called after it is released, so it may set
        // handlers or use proxies without deadlocking.
        std::function<void()> handler;
        {
            std::lock_guard lock(self->mutex_);
            // The interruption handler is copied, not moved, because an interruption can happen
            // more than once.
            if (event.error() == ConnectionError::Interrupted)
                handler = self->interruption_;
            else if (event.error() == ConnectionError::Invalid) {
                // Moved out so that it runs at most once. The interruption handler and the object
                // table go with it, which releases what the core held for the peer.
                handler = std::move(self->invalidation_);
                self->invalidation_ = nullptr;
                self->interruption_ = nullptr;
                self->objects_.clear();
            }
        }
        if (handler)
            handler();
    });
}

namespace {
// A nil argument on the wire.
Value nilMarker() { return Value::dictionary({{"$nil", true}}); }
// The size test keeps a dictionary that merely contains a $nil key among others from being taken
// for nil.
bool isNilMarker(const Value &v) { return v.isDictionary() && v.size() == 1 && v["$nil"].asBool() == true; }
} // namespace

// Builds the array sent as $args, one item per declared kind and in the same order. The kinds
// drive the encoding, so the count must match exactly: two arguments for an operation declaring
// three are refused before anything is encoded.
Result<Value> InterfaceCore::encode(const Arguments &arguments, const std::vector<ArgumentKind> &kinds) {
    if (arguments.size() != kinds.size())
        return interfaceError(kXPCErrorInterfaceRefused, "wrong number of arguments");
    Value::Array out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const ArgumentKind &kind = kinds[i];
        const Argument &argument = arguments[i];
        switch (kind.type) {
        case ArgumentKind::Type::Plain:
            out.push_back(argument.value.isNull() ? nilMarker() : argument.value);
            break;
        case ArgumentKind::Type::Archived: {
            // nil stands for any object, as on the device; property lists hold no null, so it
            // crosses as a marker.
            if (argument.value.isNull()) {
                out.push_back(nilMarker());
                break;
            }
            PLATFORM_TRY_ASSIGN(Data bytes, archive::archive(argument.value));
            out.emplace_back(std::move(bytes));
            break;
        }
        // The object itself stays here; only a number crosses. The first proxy argument gets id 1
        // and is sent as {$proxy: 1}, and the peer's later calls carry $target 1, which dispatch
        // finds in the table. The table keeps the object alive until the connection becomes
        // invalid.
        case ArgumentKind::Type::Proxy: {
            if (!argument.object)
                return interfaceError(kXPCErrorInterfaceRefused, "proxy argument without an object");
            std::lock_guard lock(mutex_);
            uint64_t id = nextObject_++;
            objects_[id] = argument.object;
            out.push_back(Value::dictionary({{"$proxy", Value::unsignedInteger(id)}}));
            break;
        }
        }
    }
    return Value(std::move(out));
}

// The inverse of encode, driven by the receiver's own kinds and not by anything the message says
// about itself. The first item that does not fit fails the whole call, so a handler never sees a
// partial argument list.
Result<Arguments> InterfaceCore::decode(const Value &encoded, const std::vector<ArgumentKind> &kinds) {
    const Value::Array *items = encoded.asArray();
    if (!items || items->size() != kinds.size())
        return interfaceError(kXPCErrorInterfaceRefused, "wrong number of arguments");
    Arguments out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const ArgumentKind &kind = kinds[i];
        const Value &item = (*items)[i];
        switch (kind.type) {
        case ArgumentKind::Type::Plain:
            out.emplace_back(isNilMarker(item) ? Value::null() : item);
            break;
        case ArgumentKind::Type::Archived: {
            if (isNilMarker(item)) {
                out.emplace_back(Value::null());
                break;
            }
            const Data *bytes = item.asData();
            if (!bytes)
                return interfaceError(kXPCErrorInterfaceRefused, "archived argument is not data");
            // The class limits come from the local interface. A refusal is passed on with the
            // decoder's text, so that it reaches both the log and, through refuse, the caller.
            auto decoded = archive::unarchive(*bytes, {kind.archivedClass, kind.allowedClasses});
            if (!decoded.ok())
                return interfaceError(kXPCErrorInterfaceRefused,
                                      "archived argument refused: " + decoded.error().localizedDescription());
            out.emplace_back(std::move(decoded).value());
            break;
        }
        case ArgumentKind::Type::Proxy: {
            auto id = item["$proxy"].asUInt64();
            if (!id)
                return interfaceError(kXPCErrorInterfaceRefused, "proxy argument expected");
            // The proxy calls back over this same connection with the sender's id as target. It
            // has no error handler, so a call that cannot be encoded or sent is only logged.
            out.emplace_back(
                std::make_shared<RemoteProxy>(weak_from_this(), *id, kind.proxyInterface, nullptr));
            break;
        }
        }
    }
    return out;
}

// Logs the refusal, and answers with $error when the caller waits for a reply. A one-way call has
// no channel for an answer, so there the log line is the only trace.
void InterfaceCore::refuse(const Message &message, const std::string &why) {
    logError("refused call " + message.value()["$op"].textOr() + ": " + why);
    if (message.wantsReply())
        (void)connection_->reply(message, Message().setString("$error", why));
}

// Checks a call in order: it names an operation, the target's interface declares it, the object
// handles it, both sides agree on whether it replies, and the arguments decode. The handler runs
// only when all of these hold.
void InterfaceCore::dispatch(const Message &message) {
    const std::string *op = message.string("$op");
    if (!op) {
        refuse(message, "not a call");
        return;
    }
    // A missing $target, or one that is not an unsigned integer, counts as 0, the exported object.
    uint64_t target = message.uint64("$target").value_or(0);
    ExportedObjectRef object;
    InterfaceRef interface;
    {
        // The shared pointers are copied out under the lock. They keep the object and the
        // interface alive after it, which the raw operation and handler pointers below depend on.
        std::lock_guard lock(mutex_);
        auto it = objects_.find(target);
        if (it != objects_.end())
            object = it->second;
        // The exported object is judged by the interface set on the connection; an object passed
        // as a proxy argument brings its own.
        interface = target == 0 ? exportedInterface_ : (object ? object->interface() : nullptr);
    }
    const Operation *operation = interface ? interface->operation(*op) : nullptr;
    const ExportedObject::Handler *handler = object ? object->handler(*op) : nullptr;
    if (!operation || !handler) {
        refuse(message, "no such operation");
        return;
    }
    // Checked both ways: a caller waiting on a one-way operation would never be answered, and a
    // handler's reply to a one-way message would have nowhere to go.
    if (message.wantsReply() != operation->reply.has_value()) {
        refuse(message, "reply block does not match the interface");
        return;
    }
    auto arguments = decode(message.value()["$args"], operation->arguments);
    if (!arguments.ok()) {
        refuse(message, arguments.error().localizedDescription());
        return;
    }
    Invocation invocation(*op, std::move(arguments).value(), message, weak_from_this(), operation->reply);
    (*handler)(invocation);
}

} // namespace detail

// Adding the same name again replaces the earlier declaration. No reply list means a one-way
// operation, while an empty list means a reply without arguments, for which the caller still
// waits.
Interface &Interface::add(std::string operation, std::vector<ArgumentKind> arguments,
                          std::optional<std::vector<ArgumentKind>> reply) {
    operations_[std::move(operation)] = Operation{std::move(arguments), std::move(reply)};
    return *this;
}

// The result points into the table, so the caller has to keep the interface alive while using it.
const Operation *Interface::operation(const std::string &name) const {
    auto it = operations_.find(name);
    return it == operations_.end() ? nullptr : &it->second;
}

ExportedObject &ExportedObject::on(const std::string &operation, Handler handler) {
    handlers_[operation] = std::move(handler);
    return *this;
}

const ExportedObject::Handler *ExportedObject::handler(const std::string &operation) const {
    auto it = handlers_.find(operation);
    return it == handlers_.end() ? nullptr : &it->second;
}

Invocation::Invocation(std::string operation, Arguments arguments, Message request,
                       std::weak_ptr<detail::InterfaceCore> core,
                       std::optional<std::vector<ArgumentKind>> replyKinds)
    : operation_(std::move(operation)), arguments_(std::move(arguments)), request_(std::move(request)),
      core_(std::move(core)), replyKinds_(std::move(replyKinds)) {}

// Does nothing when the core is gone or the call is one-way. Arguments that cannot be encoded go
// back as $error instead, so the caller gets an error and is not left waiting.
void Invocation::reply(Arguments arguments) const {
    auto core = core_.lock();
    if (!core || !replyKinds_ || !request_.wantsReply())
        return;
    auto encoded = core->encode(arguments, *replyKinds_);
    Message answer;
    if (encoded.ok())
        answer.set("$args", std::move(encoded).value());
    else
        answer.setString("$error", encoded.error().localizedDescription());
    (void)core->connection_->reply(request_, answer);
}

RemoteProxy::RemoteProxy(std::weak_ptr<detail::InterfaceCore> core, uint64_t target, InterfaceRef interface,
                         std::function<void(const Error &)> errorHandler)
    : core_(std::move(core)), target_(target), interface_(std::move(interface)),
      errorHandler_(std::move(errorHandler)) {}

void RemoteProxy::call(const std::string &operation, Arguments arguments, ReplyHandler reply) {
    // Captures this, so it serves only failures found before call returns. Later ones go through
    // the reply callback, which has its own copies.
    auto fail = [this](Error error) {
        detail::logError("call failed: " + error.localizedDescription());
        if (errorHandler_)
            errorHandler_(error);
    };
    auto core = core_.lock();
    // A proxy made before a remote interface was set has none, and every call on it fails here.
    const Operation *op = interface_ ? interface_->operation(operation) : nullptr;
    if (!core || !op) {
        fail(detail::interfaceError(kXPCErrorInterfaceRefused, "no such operation: " + operation));
        return;
    }
    auto encoded = core->encode(arguments, op->arguments);
    if (!encoded.ok()) {
        fail(std::move(encoded).error());
        return;
    }
    Message message;
    message.setString("$op", operation)
        .setUInt64("$target", target_)
        .set("$args", std::move(encoded).value());
    // A one-way call ends with the send: the reply handler is not kept and never runs.
    if (!op->reply) {
        if (auto sent = core->connection_->send(message); !sent.ok())
            fail(sent.error());
        return;
    }
    // The reply may arrive after this proxy is destroyed, so the callback takes copies of all it
    // needs and holds the core weakly.
    std::weak_ptr<detail::InterfaceCore> weak = core;
    auto kinds = *op->reply;
    auto errorHandler = errorHandler_;
    core->connection_->sendWithReply(
        message, core->queue_, [weak, kinds, reply, errorHandler](const Event &event) {
            auto self = weak.lock();
            auto report = [&](const Error &error) {
                if (errorHandler)
                    errorHandler(error);
            };
            // Also taken when a reply did arrive but the core is gone, since nothing is left to
            // decode it with.
            if (!event.message() || !self) {
                report(detail::interfaceError(kXPCErrorInterfaceConnectionEnded,
                                              event.error() ? errorDescription(*event.error())
                                                            : "connection ended"));
                return;
            }
            // Looked at before $args, because a refusal sent by refuse or by Invocation::reply
            // carries no arguments.
            if (const std::string *why = event.message()->string("$error")) {
                report(detail::interfaceError(kXPCErrorInterfaceRefused, *why));
                return;
            }
            auto decoded = self->decode(event.message()->value()["$args"], kinds);
            if (!decoded.ok()) {
                report(decoded.error());
                return;
            }
            if (reply)
                reply(*decoded);
        });
}

std::shared_ptr<InterfaceConnection> InterfaceConnection::make(ConnectionRef connection) {
    auto core = std::make_shared<detail::InterfaceCore>(std::move(connection));
    core->start();
    return std::make_shared<InterfaceConnection>(std::move(core));
}

InterfaceConnection::~InterfaceConnection() = default;

void InterfaceConnection::setExportedInterface(InterfaceRef interface) {
    std::lock_guard lock(core_->mutex_);
    core_->exportedInterface_ = std::move(interface);
}

void InterfaceConnection::setExportedObject(ExportedObjectRef object) {
    std::lock_guard lock(core_->mutex_);
    core_->objects_[0] = std::move(object);
}

void InterfaceConnection::setRemoteObjectInterface(InterfaceRef interface) {
    std::lock_guard lock(core_->mutex_);
    core_->remoteInterface_ = std::move(interface);
}

// The proxy keeps the remote interface that is set at this moment; setting another one later
// affects only proxies made after that.
RemoteProxyRef InterfaceConnection::remoteObjectProxy(std::function<void(const Error &)> errorHandler) {
    std::lock_guard lock(core_->mutex_);
    return std::make_shared<RemoteProxy>(core_, 0, core_->remoteInterface_, std::move(errorHandler));
}

void InterfaceConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(core_->mutex_);
    core_->invalidation_ = std::move(handler);
}

void InterfaceConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(core_->mutex_);
    core_->interruption_ = std::move(handler);
}

const ConnectionRef &InterfaceConnection::connection() const { return core_->connection_; }
void InterfaceConnection::resume() { core_->connection_->resume(); }
void InterfaceConnection::invalidate() { core_->connection_->cancel(); }

} // namespace platform::xpc
