// Decoding deliveries and encoding what goes back to the daemon (see delivery.h).
#include <push/delivery.h>

namespace platform::push {

namespace {

// The text at `key` when it is non-empty text.
const std::string *nonEmptyText(const Value &body, std::string_view key) {
    // A missing key, a value of another kind and an empty text all come back as null, so callers
    // need a single test. The pointer refers into body and is valid no longer than that.
    const Value *v = body.find(key);
    const std::string *text = v ? v->asText() : nullptr;
    return text && !text->empty() ? text : nullptr;
}

// The same rule for bytes: empty data counts as missing.
const Data *nonEmptyData(const Value &body, std::string_view key) {
    const Value *v = body.find(key);
    const Data *data = v ? v->asData() : nullptr;
    return data && !data->empty() ? data : nullptr;
}

// Builds a topic token delivery, or a drop if any field is wrong; no partly filled delivery is
// returned.
Delivery topicToken(const Value &body) {
    const Data *token = nonEmptyData(body, "token");
    const std::string *topic = nonEmptyText(body, "topic");
    if (!token || !topic)
        return DroppedDelivery{"a topic token needs a non-empty \"token\" and \"topic\""};
    // Copies the fields, so the delivery does not depend on body afterwards.
    TopicTokenDelivery delivery{*token, *topic, std::nullopt};
    // The identifier may be left out, and an empty text is kept as sent, but another kind drops
    // the whole token.
    if (const Value *identifier = body.find("identifier")) {
        if (!identifier->isText())
            return DroppedDelivery{"a topic token's \"identifier\" must be text"};
        delivery.identifier = *identifier->asText();
    }
    return delivery;
}

// A message without a payload comes out with an empty dictionary, while a payload of another kind
// drops it.
Delivery message(const Value &body) {
    const std::string *topic = nonEmptyText(body, "topic");
    if (!topic)
        return DroppedDelivery{"a message needs a non-empty \"topic\""};
    IncomingMessage incoming{*topic, Value::dictionary()};
    if (const Value *payload = body.find("payload")) {
        if (!payload->isDictionary())
            return DroppedDelivery{"a message's \"payload\" must be a dictionary"};
        incoming.userInfo = *payload;
    }
    return incoming;
}

} // namespace

// Checks the shape first, then the kind, then that kind's own fields. A kind of 7 or "" gets the
// same reason as a missing one. Fields a kind does not use are ignored.
Delivery decodeDelivery(const Value &body) {
    if (!body.isDictionary())
        return DroppedDelivery{"a delivery must be a dictionary"};
    const std::string *kind = nonEmptyText(body, "kind");
    if (!kind)
        return DroppedDelivery{"a delivery needs a \"kind\""};
    if (*kind == "publicToken") {
        const Data *token = nonEmptyData(body, "token");
        if (!token)
            return DroppedDelivery{"a public token needs a non-empty \"token\""};
        return PublicTokenDelivery{*token};
    }
    if (*kind == "token")
        return topicToken(body);
    if (*kind == "message")
        return message(body);
    if (*kind == "flush")
        return FlushRequest{};
    return DroppedDelivery{"unknown kind \"" + *kind + "\""};
}

// Keeps the order of the topics; no topics gives an empty list, not a missing key.
Value enabledTopicsMessage(const std::string &environment, const std::vector<std::string> &topics) {
    Value::Array list;
    for (const auto &topic : topics)
        list.emplace_back(topic);
    return Value::dictionary({{"kind", "enabledTopics"}, {"environment", environment}, {"topics", list}});
}

Value tokenRequestMessage(const std::string &environment, const std::string &topic,
                          const std::optional<std::string> &identifier) {
    Value request =
        Value::dictionary({{"kind", "tokenRequest"}, {"environment", environment}, {"topic", topic}});
    // None leaves the key out, whereas an empty identifier is still written.
    if (identifier)
        request.set("identifier", *identifier);
    return request;
}

Value flushedMessage() { return Value::dictionary({{"kind", "flushed"}}); }

} // namespace platform::push
