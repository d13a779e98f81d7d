// Exported interfaces: a typed layer over a connection's dictionaries. An Interface lists operations
// and the kind of each argument (a Value, a keyed-archive class from an allow-list, a proxy of another
// interface); an operation with reply kinds takes a reply block. Each side of an InterfaceConnection may
// export one object and call the other's through remoteObjectProxy().
//
// Invariants: an incoming call is checked against the exported interface before the object sees it; a
// call that does not fit (unknown operation, wrong count, a class off the allow-list) is refused, logged,
// and its caller's error handler runs. A reply block is answered at most once; one released unanswered
// logs "reply never sent". On the wire a call is {"$op", "$target", "$args"} and a reply {"$args"} or
// {"$error"}.
#pragma once

#include <xpc/connection.h>
#include <xpc/listener.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::xpc {

class Interface;
using InterfaceRef = std::shared_ptr<const Interface>;
class RemoteProxy;
using RemoteProxyRef = std::shared_ptr<RemoteProxy>;
class ExportedObject;
using ExportedObjectRef = std::shared_ptr<ExportedObject>;

struct ArgumentKind {
    enum class Type { Plain, Archived, Proxy };
    Type type = Type::Plain;
    std::string archivedClass; // expected top-level class of an archive
    std::set<std::string> allowedClasses;
    InterfaceRef proxyInterface;

    static ArgumentKind value() { return {}; }
    static ArgumentKind archived(std::string className, std::set<std::string> allowed = {}) {
        return {Type::Archived, std::move(className), std::move(allowed), nullptr};
    }
    static ArgumentKind proxy(InterfaceRef interface) { return {Type::Proxy, {}, {}, std::move(interface)}; }
};

struct Operation {
    std::vector<ArgumentKind> arguments;
    std::optional<std::vector<ArgumentKind>> reply; // none: one-way
};

class Interface {
public:
    explicit Interface(std::string protocolName) : name_(std::move(protocolName)) {}
    static std::shared_ptr<Interface> make(std::string protocolName) {
        return std::make_shared<Interface>(std::move(protocolName));
    }
    Interface &add(std::string operation, std::vector<ArgumentKind> arguments,
                   std::optional<std::vector<ArgumentKind>> reply = std::nullopt);
    const Operation *operation(const std::string &name) const;
    const std::string &name() const { return name_; }

private:
    std::string name_;
    std::map<std::string, Operation> operations_;
};

// One argument: a Value (for Plain, and for Archived the decoded Value tree), or an object to export as
// a proxy (when sending), or a proxy of the peer's object (when received).
struct Argument {
    Value value;
    ExportedObjectRef object;
    RemoteProxyRef proxy;

    Argument(Value v = Value()) : value(std::move(v)) {}
    Argument(ExportedObjectRef o) : object(std::move(o)) {}
    Argument(RemoteProxyRef p) : proxy(std::move(p)) {}
};
using Arguments = std::vector<Argument>;

namespace detail {
class InterfaceCore;
}

// A received call. reply() answers the reply block (once).
class Invocation {
public:
    const std::string &operation() const { return operation_; }
    const Arguments &arguments() const { return arguments_; }
    bool hasReply() const { return static_cast<bool>(request_.wantsReply()); }
    void reply(Arguments arguments) const;

    Invocation(std::string operation, Arguments arguments, Message request,
               std::weak_ptr<detail::InterfaceCore> core,
               std::optional<std::vector<ArgumentKind>> replyKinds);

private:
    std::string operation_;
    Arguments arguments_;
    Message request_;
    std::weak_ptr<detail::InterfaceCore> core_;
    std::optional<std::vector<ArgumentKind>> replyKinds_;
};

// An object that answers the operations of an interface.
class ExportedObject {
public:
    using Handler = std::function<void(const Invocation &)>;
    explicit ExportedObject(InterfaceRef interface) : interface_(std::move(interface)) {}
    static ExportedObjectRef make(InterfaceRef interface) {
        return std::make_shared<ExportedObject>(std::move(interface));
    }
    ExportedObject &on(const std::string &operation, Handler handler);
    const InterfaceRef &interface() const { return interface_; }
    const Handler *handler(const std::string &operation) const;

private:
    InterfaceRef interface_;
    std::map<std::string, Handler> handlers_;
};

// The peer's object. A call with a reply handler expects a reply block; without one it is one-way.
class RemoteProxy {
public:
    using ReplyHandler = std::function<void(const Arguments &)>;
    void call(const std::string &operation, Arguments arguments, ReplyHandler reply = nullptr);

    RemoteProxy(std::weak_ptr<detail::InterfaceCore> core, uint64_t target, InterfaceRef interface,
                std::function<void(const Error &)> errorHandler);

private:
    std::weak_ptr<detail::InterfaceCore> core_;
    uint64_t target_;
    InterfaceRef interface_;
    std::function<void(const Error &)> errorHandler_;
};

class InterfaceConnection {
public:
    // Wraps a connection (a client's, or a peer handed to a listener) before it is resumed.
    static std::shared_ptr<InterfaceConnection> make(ConnectionRef connection);
    ~InterfaceConnection();

    void setExportedInterface(InterfaceRef interface);
    void setExportedObject(ExportedObjectRef object);
    void setRemoteObjectInterface(InterfaceRef interface);
    // The peer's exported object; `errorHandler` runs when a call through it cannot complete.
    RemoteProxyRef remoteObjectProxy(std::function<void(const Error &)> errorHandler = nullptr);
    void setInvalidationHandler(std::function<void()> handler);
    void setInterruptionHandler(std::function<void()> handler);
    const ConnectionRef &connection() const;
    void resume();
    void invalidate();

    explicit InterfaceConnection(std::shared_ptr<detail::InterfaceCore> core) : core_(std::move(core)) {}

private:
    std::shared_ptr<detail::InterfaceCore> core_;
};

using InterfaceConnectionRef = std::shared_ptr<InterfaceConnection>;

// Error codes of interface calls (kXPCErrorDomain).
inline constexpr int64_t kXPCErrorInterfaceRefused = 20;
inline constexpr int64_t kXPCErrorInterfaceConnectionEnded = 21;

} // namespace platform::xpc
