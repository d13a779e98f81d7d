// A daemon's delivery as the push connection decodes it. Input: a property list (XML or binary) of
// any shape. It must come out as exactly one delivery whose fields hold what the connection relies on
// (non-empty tokens and topics, a dictionary payload), or as a drop that says why.
#include <push/delivery.h>

#include <foundation/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace platform;
using namespace platform::push;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkDelivery(const Value &body) {
    const Delivery delivery = decodeDelivery(body);
    if (const auto *token = std::get_if<PublicTokenDelivery>(&delivery)) {
        check(!token->token.empty());
    } else if (const auto *topicToken = std::get_if<TopicTokenDelivery>(&delivery)) {
        check(!topicToken->token.empty() && !topicToken->topic.empty());
    } else if (const auto *message = std::get_if<IncomingMessage>(&delivery)) {
        check(!message->topic.empty() && message->userInfo.isDictionary());
    } else if (const auto *dropped = std::get_if<DroppedDelivery>(&delivery)) {
        check(!dropped->reason.empty());
    }
    // Whatever is not a dictionary is never taken as a delivery.
    check(body.isDictionary() || std::holds_alternative<DroppedDelivery>(delivery));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    auto value = plist::readValue(Data(bytes, bytes + size));
    if (value.ok())
        checkDelivery(*value);
    return 0;
}
