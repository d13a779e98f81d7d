// The object model of the message classes: presence flags, lists, copies, merges, equality and the
// dictionaries the logs print.
#include <FLMessages/message.h>
#include <FLMessages/names.h>

#include <gtest/gtest.h>

namespace {

using fl::FLArgument;
using fl::FLMessage;

// The flag and the value are stored apart, so clearing the flag hides the type from the wire
// without losing it, and raising the flag again brings back the old number.
TEST(Classes, HasSettersKeepTheValue) {
    FLMessage message;
    message.setType(fl::PING);
    message.setHasType(false);
    EXPECT_FALSE(message.hasType());
    EXPECT_EQ(message.type(), fl::PING);
    EXPECT_TRUE(message.data().empty());
    message.setHasType(true);
    // 08 is field 1 as a varint; E8 07 is 0x68 + 7 * 128 = 1000, the value set before the flag was
    // cleared.
    EXPECT_EQ(message.data(), (fl::Bytes{0x08, 0xE8, 0x07}));
}

// An index equal to the count is already out of range. The reason text is compared word for word,
// with the index first and the count second.
TEST(Classes, ElementAtAnIndexPastTheListRaisesTheRangeException) {
    FLArgument argument;
    const uint64_t values[] = {4, 5};
    argument.setUnsignedIntListValues(values, 2);
    EXPECT_EQ(argument.unsignedIntListValueAtIndex(1), 5u);
    try {
        argument.unsignedIntListValueAtIndex(2);
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.kind(), platform::kRangeException);
        EXPECT_EQ(e.reason(), "idx (2) is out of range (2)");
    }
    // An empty list has no valid index, so even 0 raises.
    FLMessage message;
    EXPECT_THROW(message.argumentAtIndex(0), platform::Exception);
}

// The slot is local state that rides along with the object: it stays out of the bytes, equality
// and the hash, a copy starts without it, and a move hands it over.
TEST(Classes, TheReplyInfoSlotIsNeitherWrittenComparedNorCopied) {
    FLMessage message;
    message.setType(fl::PING);
    const fl::Bytes bytes = message.data();
    message.setReplyInfo(std::make_shared<fl::FLReplyInfo>(fl::FLReplyInfo{"GUID-1", 5.0, nullptr}));
    EXPECT_EQ(message.data(), bytes);
    FLMessage copy = message;
    EXPECT_EQ(copy.replyInfo(), nullptr);
    // The original still holds its reply info here and the copy has none, so equality and an equal
    // hash show that both ignore the slot.
    EXPECT_TRUE(copy == message);
    EXPECT_EQ(copy.hash(), message.hash());
    FLMessage moved = std::move(message);
    ASSERT_NE(moved.replyInfo(), nullptr);
    EXPECT_EQ(moved.replyInfo()->tellisMessageIdentifier, "GUID-1");
}

// Merging treats kinds of field differently: a scalar or string of the source overwrites, a list
// is appended, and an object replaces the one in the target.
TEST(Classes, CopiesAreDeepAndMergeOverwritesReplacesAndAppends) {
    FLMessage original;
    original.setType(fl::FETCH_TILES);
    FLArgument argument;
    argument.setTag(fl::ETAG);
    argument.setStringValue("a");
    original.addArgument(argument);

    FLMessage copy = original;
    // The edit goes through the mutable list of the copy; if the two shared elements, the original
    // would read "changed" as well.
    copy.arguments()[0].setStringValue("changed");
    EXPECT_EQ(original.argumentAtIndex(0).stringValue(), "a");
    EXPECT_FALSE(copy == original);

    FLMessage target;
    target.setType(fl::PING);
    target.setSenderUUID("old");
    target.addArgument(argument);
    FLMessage source;
    source.setType(fl::CANCEL_TILES);
    source.setSenderUUID("new");
    source.addArgument(argument);
    target.mergeFrom(source);
    EXPECT_EQ(target.type(), fl::CANCEL_TILES);
    EXPECT_EQ(target.senderUUID(), "new");
    // One argument of the target plus one of the source. Equal elements are kept, not folded into
    // one.
    EXPECT_EQ(target.argumentsCount(), 2u);

    FLArgument location;
    fl::FLLocation first;
    first.latitude = 1;
    first.setHas(fl::FLLocation::Latitude, true);
    location.setLocationValue(first);
    FLArgument other;
    fl::FLLocation second;
    second.speed = 2;
    second.setHas(fl::FLLocation::Speed, true);
    other.setLocationValue(second);
    // The result has the speed but no longer the latitude. Reading two occurrences of the field
    // from the wire behaves otherwise: there the members are combined.
    location.mergeFrom(other);
    // An object of the source replaces the target's whole.
    EXPECT_EQ(location.locationValue(), second);

    FLMessage copied;
    copied.addArgument(argument);
    copied.addArgument(argument);
    // The target starts with two arguments and no type, so equality holds only if copyTo replaces
    // the list instead of appending to it.
    original.copyTo(copied);
    EXPECT_EQ(copied, original);
}

TEST(Classes, EqualityNeedsTheSamePresenceAndHashFollowsIt) {
    FLArgument a;
    FLArgument b;
    a.setIntValue(0);
    // A present 0 differs from an absent value, although both would read as 0.
    EXPECT_FALSE(a == b);
    b.setIntValue(0);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    a.setIntValue(3);
    b.setIntValue(3);
    // With a single field present, the hash is that field's own hash, 3 * 2654435761 = 7963307283.
    // The size_t operand keeps the product from wrapping at 32 bits.
    EXPECT_EQ(a.hash(), size_t{3} * 2654435761u);

    // A value behind a cleared flag does not count.
    a.setHasIntValue(false);
    // The stored numbers now differ, 3 in one and 9 in the other, with both flags down.
    b.setIntValue(9);
    b.setHasIntValue(false);
    EXPECT_TRUE(a == b);
}

TEST(Classes, DictionaryRepresentationUsesSingularNamesAndEnumerationNames) {
    FLMessage message;
    // 7 has no name in the enumeration, so the dictionary must show the number instead of failing
    // or dropping the entry.
    message.setType(7);
    FLArgument argument;
    argument.setTag(fl::TILE_REQUESTS);
    argument.addUnsignedIntListValue(1);
    argument.addStringListValue("s");
    argument.addDataListValue({1});
    fl::FLTileRequest request;
    request.setCachedETag("e");
    argument.addTileRequestValue(request);
    fl::FLStringToObjectTuple tuple;
    tuple.setKey("k");
    argument.addStringToObjectMap(tuple);
    fl::FLLocation location;
    location.altitude = 3;
    location.setHas(fl::FLLocation::Altitude, true);
    argument.setLocationValue(location);
    message.addArgument(argument);
    fl::FLCompressedArgument compressed;
    compressed.setCompressionType(fl::BZIP2);
    message.addCompressedArgument(compressed);

    const platform::Value d = message.dictionaryRepresentation();
    EXPECT_EQ(d["type"], platform::Value("(unknown: 7)"));
    EXPECT_EQ(d["compressedArgument"].at(0)["compressionType"], platform::Value("BZIP2"));
    const platform::Value &a = d["argument"].at(0);
    EXPECT_EQ(a["tag"], platform::Value("TILE_REQUESTS"));
    // List fields come out as arrays even when they hold one element, as each does here.
    for (const char *key : {"unsignedIntListValue", "stringListValue", "dataListValue", "tileRequestValue",
                            "stringToObjectMap"})
        EXPECT_TRUE(a[key].isArray()) << key;
    // Members whose flag is down are left out, so a location with just an altitude gives a
    // dictionary of one entry.
    EXPECT_EQ(a["locationValue"], platform::Value::dictionary({{"altitude", 3.0}}));
    EXPECT_NE(message.description().find("<FLMessage: 0x"), std::string::npos);
}

} // namespace
