// What crosses between the push daemon and a push connection, one dictionary per message.
//
// Daemon to connection (deliveries):
//   {"kind": "publicToken", "token": data}
//   {"kind": "token", "topic": text, "token": data[, "identifier": text]}
//   {"kind": "message", "topic": text[, "payload": dictionary]}
//   {"kind": "flush"} with a reply {"kind": "flushed"}: every earlier delivery has been taken in
// Connection to daemon:
//   {"kind": "enabledTopics", "environment": text, "topics": [text]}
//   {"kind": "tokenRequest", "environment": text, "topic": text[, "identifier": text]}
//
// Invariants: decoding never trusts the peer: any value decodes to exactly one delivery or to a drop
// that says why (wrong kinds, missing or empty fields, unknown kinds).
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::push {

struct PublicTokenDelivery {
    Data token;
};

struct TopicTokenDelivery {
    Data token;
    std::string topic;
    std::optional<std::string> identifier;
};

// A message as the connection hands it on: its topic and the payload it came with.
struct IncomingMessage {
    std::string topic;
    Value userInfo = Value::dictionary();
};

struct FlushRequest {};

struct DroppedDelivery {
    std::string reason;
};

using Delivery =
    std::variant<PublicTokenDelivery, TopicTokenDelivery, IncomingMessage, FlushRequest, DroppedDelivery>;

Delivery decodeDelivery(const Value &body);

// The messages a connection sends its daemon.
Value enabledTopicsMessage(const std::string &environment, const std::vector<std::string> &topics);
Value tokenRequestMessage(const std::string &environment, const std::string &topic,
                          const std::optional<std::string> &identifier);
Value flushedMessage();

} // namespace platform::push
