// The wire's fixed points, byte for byte.
#include <FLMessages/message.h>
#include <FLMessages/names.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using fl::Bytes;
using fl::FLArgument;
using fl::FLMessage;

// Each step takes two digits and skips the separator after them, so pairs must be parted by
// exactly one character. The last separator may be missing: "08 E8" gives two bytes, just as "08
// E8 " does.
Bytes hex(std::string_view text) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::optional<FLMessage> parseMessage(const Bytes &bytes) {
    return protobuf::ProtoMessage::fromData<FLMessage>(bytes);
}
std::optional<FLArgument> parseArgument(const Bytes &bytes) {
    return protobuf::ProtoMessage::fromData<FLArgument>(bytes);
}

// Also the first part of the truncation test, which relies on its type taking three bytes.
FLMessage pingMessage() {
    FLMessage message;
    message.setType(fl::PING);
    FLArgument argument;
    argument.setTag(fl::PING_REQUIRE_MAPS_RUNNING);
    argument.setBoolValue(true);
    message.addArgument(argument);
    return message;
}

TEST(Golden, PingWithOneBoolArgumentReadsBackEqual) {
    const FLMessage message = pingMessage();
    // 08 E8 07 is the type, 1000. 12 05 opens field 2 with five bytes: the argument's tag, also
    // 1000, then 20 01, field 4 holding true.
    EXPECT_EQ(message.data(), hex("08 E8 07 12 05 08 E8 07 20 01 "));
    auto back = parseMessage(message.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, message);
}

TEST(Golden, TimingFieldsUseTwoByteTagsAndAreWrittenOnlyWhenSet) {
    FLMessage message;
    message.setSentTimestamp(1.0);
    // The tag 81 40 is 1 + 64 * 128 = 8193, or 1024 * 8 + 1: field 1024 as eight fixed bytes,
    // followed by 1.0 in little-endian order.
    EXPECT_EQ(message.data(), hex("81 40 00 00 00 00 00 00 F0 3F "));
    auto unset = parseMessage(message.data());
    ASSERT_TRUE(unset);
    EXPECT_FALSE(unset->hasEnqueuedTimeInterval());

    message.setHasSentTimestamp(false);
    // A zero that was set is written in full and reads back as present; the flag decides, not the
    // value.
    message.setEnqueuedTimeInterval(0);
    EXPECT_EQ(message.data(), hex("89 40 00 00 00 00 00 00 00 00 "));
    auto zero = parseMessage(message.data());
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->hasEnqueuedTimeInterval());
    EXPECT_EQ(zero->enqueuedTimeInterval(), 0);
}

// 58 is field 11 as a varint, one tag per element; 5A is the same field as a length-delimited
// block, here of three bytes. 96 01 is 22 + 128 = 150 in both.
TEST(Golden, UnsignedListReadsPackedOrUnpackedAndIsWrittenUnpacked) {
    const Bytes unpacked = hex("58 01 58 96 01 ");
    const Bytes packed = hex("5A 03 01 96 01 ");
    auto a = parseArgument(unpacked);
    auto b = parseArgument(packed);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->unsignedIntListValues(), (std::vector<uint64_t>{1, 150}));
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(b->data(), unpacked);
}

// 4A is field 9 with two bytes of text and 50 is field 10 as a varint. Parsing steps over them and
// keeps no copy, so they are gone when the argument is written again.
TEST(Golden, UnassignedFieldsNineAndTenAreSkippedAndLost) {
    auto argument = parseArgument(hex("08 01 4A 02 68 69 50 07 "));
    ASSERT_TRUE(argument);
    EXPECT_EQ(argument->tag(), 1);
    EXPECT_EQ(argument->data(), hex("08 01 "));
}

TEST(Golden, LocationWritesOnlyItsPresentMembersAndASecondOccurrenceMerges) {
    FLArgument argument;
    fl::FLLocation location;
    location.latitude = 1.0;
    location.longitude = 2.0;
    location.setHas(fl::FLLocation::Latitude, true);
    location.setHas(fl::FLLocation::Longitude, true);
    argument.setLocationValue(location);
    // The length 12 is hexadecimal for 18: two members of one tag byte and eight value bytes each.
    EXPECT_EQ(argument.data(), hex("42 12 09 00 00 00 00 00 00 F0 3F 11 00 00 00 00 00 00 00 40 "));

    // latitude 1 in the first occurrence, speed 3 in the second.
    auto merged = parseArgument(hex("42 09 09 00 00 00 00 00 00 F0 3F 42 09 31 00 00 00 00 00 00 08 40 "));
    // Both occurrences are read into the same location, so the second adds its speed and leaves
    // the latitude alone, unlike mergeFrom on two arguments.
    ASSERT_TRUE(merged && merged->hasLocationValue());
    EXPECT_EQ(merged->locationValue().latitude, 1.0);
    EXPECT_EQ(merged->locationValue().speed, 3.0);
    EXPECT_TRUE(merged->locationValue().has(fl::FLLocation::Latitude));
    EXPECT_TRUE(merged->locationValue().has(fl::FLLocation::Speed));
    EXPECT_FALSE(merged->locationValue().has(fl::FLLocation::Longitude));
}

TEST(Golden, BoolIsOneRawByteAndAnyNonZeroByteIsYes) {
    auto argument = parseArgument(hex("20 02 "));
    ASSERT_TRUE(argument && argument->hasBoolValue());
    EXPECT_TRUE(argument->boolValue());
}

TEST(Golden, NegativeTypeTakesTenBytesAndReadsBack) {
    FLMessage message;
    message.setType(-1);
    // A negative value is widened to 64 bits before it is written: nine bytes carry 63 one bits
    // and the last carries the remaining one.
    EXPECT_EQ(message.data(), hex("08 FF FF FF FF FF FF FF FF FF 01 "));
    auto back = parseMessage(message.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), -1);
}

// The field loop stops successfully at an end group without asking for a matching start. Inside an
// argument this ends just that argument, and the outer message resumes after its declared length.
TEST(Golden, EndGroupEndsTheArgumentOrTheWholeMessage) {
    // Argument {tag 5, end group, tag 6 ignored}, then the type after the argument.
    auto inside = parseMessage(hex("12 05 08 05 0C 08 06 08 01 "));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->argumentAtIndex(0).tag(), 5);
    EXPECT_EQ(inside->type(), 1);

    // The trailing FF would be a cut-off tag if it were read, so success shows that nothing after
    // the end group is looked at.
    auto top = parseMessage(hex("08 02 0C 08 03 FF "));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->type(), 2);
    EXPECT_EQ(top->argumentsCount(), 0u);
}

TEST(Golden, UnknownFieldsOfEveryWireTypeAreSkippedAndSixAndSevenFail) {
    struct Case {
        const char *name;
        const char *unknown;
        bool parses;
    };
    // The first seven wire cases other than tag 0 use field 21: A8 01 is 168 = 21 * 8 + 0, and the
    // low three bits then step through the wire types. In the group case, group 2 opens and closes
    // inside group 21, so skipping has to track nesting.
    const Case cases[] = {
        {"varint", "A8 01 05 ", true},
        {"fixed64", "A9 01 01 02 03 04 05 06 07 08 ", true},
        {"length-delimited", "AA 01 02 61 62 ", true},
        {"nested groups", "AB 01 13 10 01 14 AC 01 ", true},
        {"fixed32", "AD 01 01 02 03 04 ", true},
        {"tag 0 as an unknown varint", "00 05 ", true},
        {"wire type 6", "AE 01 ", false},
        {"wire type 7", "AF 01 ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A known type follows the unknown field. It reads as 7 only if the skip consumed exactly
        // the bytes of that field.
        auto message = parseMessage(hex(std::string(c.unknown) + "08 07 "));
        ASSERT_EQ(message.has_value(), c.parses);
        if (message) {
            EXPECT_EQ(message->type(), 7);
            EXPECT_EQ(message->data(), hex("08 07 "));
        }
    }
}

// A message has no overall length, so a cut between top-level fields looks like a shorter valid
// message, and even zero bytes parse. A cut within a field leaves a tag, varint or declared length
// unfulfilled.
TEST(Golden, TruncationsFailExceptAtTopLevelFieldBoundaries) {
    FLMessage message = pingMessage();
    FLArgument text;
    text.setTag(fl::ETAG);
    text.setStringValue("etag");
    message.addArgument(text);
    FLArgument list;
    list.setTag(fl::MUIDs);
    list.addUnsignedIntListValue(300);
    message.addArgument(list);
    const Bytes bytes = message.data();

    // Top-level field boundaries: after the type and after each argument.
    std::set<size_t> boundaries = {0, 3};
    size_t at = 3;
    for (const FLArgument &argument : message.arguments()) {
        // The 2 is one tag byte and one length byte, which holds while an argument is shorter than
        // 128 bytes. The first argument has five bytes, so its boundary is 3 + 2 + 5 = 10.
        at += 2 + argument.data().size();
        boundaries.insert(at);
    }
    ASSERT_EQ(at, bytes.size());
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(parseMessage(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut))).has_value(),
                  boundaries.count(cut) == 1);
    }
}

// C3 announces a two-byte character but 28 cannot continue one. The bytes are consumed all the
// same, so the tag after them is read correctly.
TEST(Golden, InvalidUtf8ReadsAsAbsentAndTheParseGoesOn) {
    auto argument = parseArgument(hex("12 02 C3 28 08 04 "));
    ASSERT_TRUE(argument);
    EXPECT_FALSE(argument->hasStringValue());
    EXPECT_EQ(argument->tag(), 4);
}

} // namespace
