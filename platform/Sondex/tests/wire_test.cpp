// The messages between a host and an extension program: what is accepted and what is malformed.
#include <Sondex/wire.h>

#include <gtest/gtest.h>

#include <cmath>

using platform::Date;
using platform::Value;

namespace {

// An entry holding a path and nothing else. The list at the limit in
// MalformedAnswersAreRefusedWhole is built from these and accepted, so dates and the delete flag
// are optional.
Value item(const std::string &path) { return Value::dictionary({{SDQWire::kPathKey, Value(path)}}); }
// Wraps entries the way decodeItems expects a reply, so a case built with it differs from an
// accepted reply only in the entries passed in.
Value items(Value::Array list) { return Value::dictionary({{SDQWire::kItemsKey, Value(std::move(list))}}); }

TEST(SondexWireTest, RequestsNeedAKnownOperationAndDictionaryParameters) {
    auto request = SDQWire::decodeRequest(SDQWire::encodeRequest(SDQWire::Operation::AttachmentsWithParams,
                                                                 Value::dictionary({{"k", Value(1)}})));
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->operation, SDQWire::Operation::AttachmentsWithParams);
    EXPECT_EQ(request->parameters["k"], Value(1));
    // Each name must decode and map back to the same spelling. These requests carry no parameters,
    // so leaving them out is accepted.
    for (const auto &name : {"info", "isLoggingEnabled", "canEnableLogging", "enableLogging",
                             "disableLogging", "attachmentList", "attachmentsWithParams", "attached"}) {
        auto decoded = SDQWire::decodeRequest(Value::dictionary({{"operation", Value(name)}}));
        ASSERT_TRUE(decoded.ok()) << name;
        EXPECT_STREQ(SDQWire::operationName(decoded->operation), name);
    }
    // From a non-dictionary down to a known operation with text as its parameters: that last one
    // can fail only on the parameters, since "info" alone decodes above.
    for (const Value &bad : {Value(1), Value::dictionary(), Value::dictionary({{"operation", Value(3)}}),
                             Value::dictionary({{"operation", Value("init")}}),
                             Value::dictionary({{"operation", Value("info")}, {"parameters", Value("x")}})})
        EXPECT_FALSE(SDQWire::decodeRequest(bad).ok()) << bad.description();
}

TEST(SondexWireTest, AnswersRoundTripWithGroupsFlattenedInOrder) {
    auto a = std::make_shared<SDQAttachmentItem>(platform::URL::fileURL("/var/a.log"));
    // The two dates differ, so an encoder or decoder that swapped the fields would fail the checks
    // below.
    a->modificationDate = Date{100};
    a->creationDate = Date{50};
    a->setDeleteOnAttach(true);
    auto b = std::make_shared<SDQAttachmentItem>(platform::URL::fileURL("/var/g/b.log"));
    // The group's one member must come back as a plain item at index 1, after the ungrouped one:
    // two entries in, two items out.
    auto group = SDQAttachmentGroup::createWithName("log-bb-1", platform::URL::fileURL("/var/g", true), {b});
    auto decoded = SDQWire::decodeItems(SDQWire::encodeItems({a, group}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription();
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0]->devicePath(), "/var/a.log");
    EXPECT_EQ((*decoded)[0]->modificationDate, Date{100});
    EXPECT_EQ((*decoded)[0]->creationDate, Date{50});
    EXPECT_TRUE((*decoded)[0]->deleteOnAttach);
    EXPECT_EQ((*decoded)[1]->devicePath(), "/var/g/b.log");
    // No date was set on this item, and it must come back as absent, not as a zero date.
    EXPECT_FALSE((*decoded)[1]->modificationDate);
}

TEST(SondexWireTest, MalformedAnswersAreRefusedWhole) {
    Value group = Value::dictionary(
        {{"group", Value("g")}, {"root", Value("/var/g")}, {"items", Value::array({item("/var/g/x")})}});
    // Every entry is acceptable by itself, so only the count, one above the maximum, can cause the
    // refusal.
    Value::Array tooMany(SDQWire::kMaximumItems + 1, item("/var/x"));
    struct Case {
        const char *why;
        Value reply;
    } cases[] = {
        {"not absolute", items({item("var/x")})},
        {"dot dot", items({item("/var/../etc/passwd")})},
        {"dot", items({item("/var/./x")})},
        {"repeated separator", items({item("/var//x")})},
        {"trailing separator", items({item("/var/x/")})},
        {"the root itself", items({item("/")})},
        {"path not text", items({Value::dictionary({{"path", Value(1)}})})},
        {"date not a date",
         items({Value::dictionary({{"path", Value("/x")}, {"modificationDate", Value("today")}})})},
        {"date not a number", items({Value::dictionary({{"path", Value("/x")},
                                                        {"modificationDate", Value(Date{std::nan("")})}})})},
        {"flag not a boolean",
         items({Value::dictionary({{"path", Value("/x")}, {"deleteOnAttach", Value(1)}})})},
        {"group in a group",
         items({Value::dictionary(
             {{"group", Value("o")}, {"root", Value("/var")}, {"items", Value::array({group})}})})},
        {"group root", items({Value::dictionary(
                           {{"group", Value("g")}, {"root", Value("g")}, {"items", Value::array()}})})},
        {"over the limit", items(tooMany)},
        {"no items", Value::dictionary({{"value", Value(true)}})},
        {"items not an array", Value::dictionary({{"items", Value("x")}})},
        {"an error", SDQWire::encodeError("refused")},
    };
    // EXPECT lets the remaining cases run after a failure, and the printed reason tells which one
    // was wrongly accepted.
    for (const auto &c : cases)
        EXPECT_FALSE(SDQWire::decodeItems(c.reply).ok()) << c.why;
    // Exactly the maximum still decodes, which pins the limit as inclusive. The entries all repeat
    // one path, so duplicates are no ground for refusal.
    Value::Array atTheLimit(SDQWire::kMaximumItems, item("/var/x"));
    EXPECT_TRUE(SDQWire::decodeItems(items(atTheLimit)).ok());
}

TEST(SondexWireTest, InfoNeedsThreeBooleans) {
    // The middle flag differs from its neighbours, so exchanging it with either one breaks the
    // comparison.
    SDQWire::ExtensionInfo info{false, true, false};
    auto decoded = SDQWire::decodeInfo(SDQWire::encodeInfo(info));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, info);
    // A single entry cannot supply three flags, and its integer 1 is not a boolean.
    EXPECT_FALSE(
        SDQWire::decodeInfo(SDQWire::encodeValue(Value::dictionary({{"loggingConsent", Value(1)}}))).ok());
}

} // namespace
