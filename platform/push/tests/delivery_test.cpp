// Decoding what a daemon delivers: every shape of value comes out as one delivery or a drop with its
// reason.
#include <push/delivery.h>

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::push;

namespace {

// Feeds hand-built dictionaries to the decoder and checks the resulting variant, then checks the
// encoders the same way. The first test reduces each result to a short text and runs through a
// table of well-formed and malformed bodies. The second looks at the field values themselves. No
// connection or queue is involved, so every check is synchronous.
const Data kToken{1, 2, 3};

// Names the alternative a delivery holds, and for a drop adds its reason, so one string comparison
// covers both outcomes.
std::string kindOf(const Delivery &d) {
    return std::visit(
        [](const auto &v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The visitor takes v by const reference, so T is decayed first; without that no
            // comparison would match. The last branch reads v.reason, so a new alternative without
            // that member fails to compile until it gets a branch.
            if constexpr (std::is_same_v<T, PublicTokenDelivery>)
                return "publicToken";
            else if constexpr (std::is_same_v<T, TopicTokenDelivery>)
                return "token";
            else if constexpr (std::is_same_v<T, IncomingMessage>)
                return "message";
            else if constexpr (std::is_same_v<T, FlushRequest>)
                return "flush";
            else
                return "drop: " + v.reason;
        },
        d);
}

} // namespace

// Each kind appears in valid form and with fields missing, empty or of the wrong kind, followed by
// bodies with no usable kind at all.
TEST(PushDelivery, EveryShapeDecodesToOneDeliveryOrADropWithItsReason) {
    struct Case {
        const char *name;
        Value body;
        const char *expected; // the kind, or the start of "drop: <reason>"
    } cases[] = {
        {"public token", Value::dictionary({{"kind", "publicToken"}, {"token", kToken}}), "publicToken"},
        {"empty public token", Value::dictionary({{"kind", "publicToken"}, {"token", Data{}}}),
         "drop: a public"},
        {"public token as text", Value::dictionary({{"kind", "publicToken"}, {"token", "abc"}}),
         "drop: a public"},
        {"topic token", Value::dictionary({{"kind", "token"}, {"token", kToken}, {"topic", "t"}}), "token"},
        {"topic token with identifier",
         Value::dictionary({{"kind", "token"}, {"token", kToken}, {"topic", "t"}, {"identifier", "i"}}),
         "token"},
        {"topic token, identifier a number",
         Value::dictionary({{"kind", "token"}, {"token", kToken}, {"topic", "t"}, {"identifier", 3}}),
         "drop: a topic token's"},
        {"topic token without topic", Value::dictionary({{"kind", "token"}, {"token", kToken}}),
         "drop: a topic"},
        {"message", Value::dictionary({{"kind", "message"}, {"topic", "t"}}), "message"},
        {"message with payload",
         Value::dictionary({{"kind", "message"}, {"topic", "t"}, {"payload", Value::dictionary({{"a", 1}})}}),
         "message"},
        {"message with an array payload",
         Value::dictionary({{"kind", "message"}, {"topic", "t"}, {"payload", Value::array({1})}}),
         "drop: a message's"},
        {"message with an empty topic", Value::dictionary({{"kind", "message"}, {"topic", ""}}),
         "drop: a message"},
        {"flush", Value::dictionary({{"kind", "flush"}}), "flush"},
        {"unknown kind", Value::dictionary({{"kind", "hello"}}), "drop: unknown kind \"hello\""},
        {"no kind", Value::dictionary({{"topic", "t"}}), "drop: a delivery needs"},
        {"kind a number", Value::dictionary({{"kind", 7}}), "drop: a delivery needs"},
        {"not a dictionary", Value::array({"message"}), "drop: a delivery must"},
        {"null", Value(), "drop: a delivery must"},
    };
    // rfind with position 0 tests for a prefix: it gives 0 when the text starts with the expected
    // part and npos otherwise. "drop: a public" thus matches the full reason about a public token,
    // and the table need not repeat whole sentences.
    for (const auto &c : cases)
        EXPECT_EQ(kindOf(decodeDelivery(c.body)).rfind(c.expected, 0), 0u)
            << c.name << ": " << kindOf(decodeDelivery(c.body));
}

// std::get throws if the variant holds another alternative, so a body that is wrongly dropped
// fails the test here.
TEST(PushDelivery, FieldsComeThroughAsSent) {
    auto token = std::get<TopicTokenDelivery>(decodeDelivery(
        Value::dictionary({{"kind", "token"}, {"token", kToken}, {"topic", "t"}, {"identifier", ""}})));
    EXPECT_EQ(token.token, kToken);
    EXPECT_EQ(token.topic, "t");
    // An empty identifier stays a present, empty text and does not turn into none.
    EXPECT_EQ(token.identifier, std::optional<std::string>(""));
    auto message = std::get<IncomingMessage>(
        decodeDelivery(Value::dictionary({{"kind", "message"},
                                          {"topic", "t"},
                                          {"payload", Value::dictionary({{"aps", Value::dictionary()}})}})));
    // The nested payload arrives whole, with its inner empty dictionary.
    EXPECT_EQ(message.userInfo, Value::dictionary({{"aps", Value::dictionary()}}));
    // A message without a payload gives an empty dictionary, not a null value.
    EXPECT_EQ(
        std::get<IncomingMessage>(decodeDelivery(Value::dictionary({{"kind", "message"}, {"topic", "t"}})))
            .userInfo,
        Value::dictionary());

    // Comparing the whole dictionary also proves that no identifier key is written when there is
    // none.
    EXPECT_EQ(tokenRequestMessage("production", "t", std::nullopt),
              Value::dictionary({{"kind", "tokenRequest"}, {"environment", "production"}, {"topic", "t"}}));
    EXPECT_EQ(tokenRequestMessage("production", "t", "id")["identifier"].textOr(), "id");
    // The topics keep the order they were given in.
    EXPECT_EQ(enabledTopicsMessage("development", {"a", "b"})["topics"], Value::array({"a", "b"}));
}
