// What a connection delivers: a message dictionary, an error, or (only from a misbehaving peer in
// in-process mode) some other value.
#pragma once

#include <xpc/message.h>

#include <foundation/value.h>

#include <functional>
#include <optional>
#include <variant>

namespace platform::xpc {

enum class ConnectionError {
    Interrupted,         // the server ended or closed; the next send reconnects
    Invalid,             // unknown name, refused, cancelled, or a client that went away
    TerminationImminent, // the launcher is ending this process
    TimedOut,            // sendWithReplySync only
};

const char *errorDescription(ConnectionError error);

class Event {
public:
    enum class Type { Message, Error, Other };

    static Event message(Message m) { return Event(std::move(m)); }
    static Event error(ConnectionError e) { return Event(e); }
    static Event other(Value v) { return Event(std::move(v)); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isMessage() const { return type() == Type::Message; }
    bool isError() const { return type() == Type::Error; }
    const Message *message() const { return std::get_if<Message>(&v_); }
    std::optional<ConnectionError> error() const {
        if (auto *e = std::get_if<ConnectionError>(&v_))
            return *e;
        return std::nullopt;
    }
    const Value *other() const { return std::get_if<Value>(&v_); }

private:
    explicit Event(Message m) : v_(std::move(m)) {}
    explicit Event(ConnectionError e) : v_(e) {}
    explicit Event(Value v) : v_(std::move(v)) {}
    std::variant<Message, ConnectionError, Value> v_;
};

using EventHandler = std::function<void(const Event &)>;

} // namespace platform::xpc
