// Argument values and compression.
#include <FLMessages/extras.h>
#include <FLMessages/message.h>
#include <FLMessages/names.h>

#include "../src/compression.h"

#include <Skorvath/defaults.h>
#include <foundation/preferences.h>
#include <testing/device_environment.h>

#include <bzlib.h>
#include <zlib.h>

#include <gtest/gtest.h>

namespace {

using fl::Bytes;
using fl::FLArgument;
using fl::FLReply;

// GoogleTest builds a new fixture object for each test, so the device environment is set up before
// a test's body runs and torn down after it.
struct ExtrasTest : ::testing::Test {
    testing_support::DeviceEnvironment env;

    static FLArgument dataArgument(int32_t tag, Bytes bytes) {
        FLArgument argument;
        argument.setTag(tag);
        argument.setDataValue(std::move(bytes));
        return argument;
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper, not the
    // calling test. Call it before the expansion that the cap should limit.
    static void setCap(uint64_t cap) {
        ASSERT_TRUE(platform::preferences::setValue("DeviceConnection.MaxExpandedArgumentSize",
                                                    platform::Value::unsignedInteger(cap),
                                                    kSKVDefaultsDomain));
    }
    // Stores the stream as given, without compressing or checking it, so a test can pair a type
    // with bytes that do not belong to it.
    static fl::FLCompressedArgument compressedOf(int32_t type, const Bytes &stream) {
        fl::FLCompressedArgument compressed;
        compressed.setCompressionType(type);
        compressed.setDataValue(stream);
        return compressed;
    }
};

// With duplicate tags the earliest argument wins, here {1} over {2}, and a missing tag gives null.
TEST_F(ExtrasTest, ArgumentForTagFindsTheFirstUncompressedMatch) {
    FLReply reply;
    reply.addArgument(dataArgument(fl::DATA, {1}));
    reply.addArgument(dataArgument(fl::DATA, {2}));
    EXPECT_EQ(reply.argumentForTag(fl::DATA)->dataValue(), Bytes{1});
    EXPECT_EQ(reply.argumentForTag(fl::ETAG), nullptr);
    // A compression type sends the argument to the compressed list, which the lookup does not
    // search. The tag sits inside the compressed bytes, so it cannot be found until
    // decompressArguments has run.
    reply.addArgument(dataArgument(fl::ETAG, {3}), fl::BZIP2);
    EXPECT_EQ(reply.argumentForTag(fl::ETAG), nullptr);
}

// The path of a real reply: compress while adding, serialize, parse, then expand. Expansion moves
// the results to the plain list and empties the compressed one.
TEST_F(ExtrasTest, CompressedArgumentsRoundTripThroughTheWire) {
    for (int32_t type : {fl::ZLIB, fl::BZIP2}) {
        SCOPED_TRACE(type);
        const FLArgument resource = dataArgument(fl::DATA, Bytes(100000, 'r'));
        FLReply reply;
        reply.addArgument(resource, type);
        ASSERT_EQ(reply.compressedArgumentsCount(), 1u);
        EXPECT_EQ(reply.compressedArgumentAtIndex(0).compressionType(), type);
        auto received = protobuf::ProtoMessage::fromData<FLReply>(reply.data());
        ASSERT_TRUE(received);
        ASSERT_TRUE(received->decompressArguments());
        EXPECT_EQ(received->compressedArgumentsCount(), 0u);
        ASSERT_NE(received->argumentForTag(fl::DATA), nullptr);
        // The whole argument is compared, tag included, because the compressed payload is a
        // serialized argument and not just its data.
        EXPECT_EQ(*received->argumentForTag(fl::DATA), resource);
    }
    FLReply plain;
    // Type 0 means no compression: the argument goes straight to the plain list, and expanding a
    // reply with nothing compressed succeeds.
    plain.addArgument(dataArgument(fl::DATA, {1}), 0);
    EXPECT_EQ(plain.argumentsCount(), 1u);
    EXPECT_EQ(plain.compressedArgumentsCount(), 0u);
    EXPECT_TRUE(plain.decompressArguments());
}

// Expansion is not all or nothing. Arguments are appended as they expand, but the compressed list
// is cleared only on full success, so after a failure the first argument is present in both lists.
TEST_F(ExtrasTest, AFailureLeavesEarlierExpansionsAndTheCompressedList) {
    FLReply reply;
    reply.addArgument(dataArgument(fl::DATA, {1, 2, 3}), fl::ZLIB);
    // The stream opens with a usual zlib header, so the failure comes from the data after it.
    reply.addCompressedArgument(compressedOf(fl::ZLIB, {0x78, 0x9C, 0xFF}));
    EXPECT_FALSE(reply.decompressArguments());
    EXPECT_EQ(reply.argumentsCount(), 1u);
    EXPECT_EQ(reply.compressedArgumentsCount(), 2u);
}

TEST_F(ExtrasTest, ExpansionRefusesBadStreams) {
    // What gets compressed is the serialized argument, so a good stream must both inflate and
    // parse.
    const Bytes payload = dataArgument(fl::DATA, Bytes(5000, 'x')).data();
    const Bytes zlib = *fl::compression::compress(fl::ZLIB, payload);
    const Bytes bzip2 = *fl::compression::compress(fl::BZIP2, payload);
    auto with = [](Bytes bytes, uint8_t extra) {
        bytes.push_back(extra);
        return bytes;
    };
    // Needs at least three bytes. A zlib stream ends in a four-byte checksum, so this cut leaves
    // the compressed data whole and damages just the trailer; the expansion must still fail.
    auto cut = [](const Bytes &bytes) { return Bytes(bytes.begin(), bytes.end() - 3); };
    struct Case {
        const char *name;
        fl::FLCompressedArgument compressed;
        bool expands;
    };
    // The bytes are a good zlib stream, so the missing type is the sole reason for refusal; the
    // format is not guessed from the data.
    fl::FLCompressedArgument untyped;
    untyped.setDataValue(zlib);
    // Two cases fail after a clean inflate. Empty bytes would parse as an argument with no fields,
    // since the field loop ends at once, so they are refused separately. The byte 0x0E is 1 * 8 +
    // 6, field 1 with wire type 6, which the field loop rejects.
    const std::vector<Case> cases = {
        {"zlib", compressedOf(fl::ZLIB, zlib), true},
        {"bzip2", compressedOf(fl::BZIP2, bzip2), true},
        {"no type", untyped, false},
        {"unknown type", compressedOf(3, zlib), false},
        {"bzip2 read as zlib", compressedOf(fl::ZLIB, bzip2), false},
        {"zlib truncated", compressedOf(fl::ZLIB, cut(zlib)), false},
        {"bzip2 truncated", compressedOf(fl::BZIP2, cut(bzip2)), false},
        {"zlib with trailing bytes", compressedOf(fl::ZLIB, with(zlib, 0)), false},
        {"bzip2 with trailing bytes", compressedOf(fl::BZIP2, with(bzip2, 0)), false},
        {"empty", compressedOf(fl::ZLIB, {}), false},
        {"expands to an empty buffer", compressedOf(fl::ZLIB, *fl::compression::compress(fl::ZLIB, {})),
         false},
        {"expands to no argument", compressedOf(fl::ZLIB, *fl::compression::compress(fl::ZLIB, Bytes{0x0E})),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fl::uncompressedArgument(c.compressed).has_value(), c.expands);
    }
}

// The limit applies to expanded bytes, since the compressed size says little about them, and it is
// a budget for the whole reply rather than for each argument.
TEST_F(ExtrasTest, BombsFailPastTheCapAndTheCapCoversAWholePayload) {
    setCap(1024 * 1024);
    const FLArgument big = dataArgument(fl::DATA, Bytes(4 * 1024 * 1024, 0));
    for (int32_t type : {fl::ZLIB, fl::BZIP2}) {
        SCOPED_TRACE(type);
        auto bomb = fl::compressedArgument(big, type);
        ASSERT_TRUE(bomb);
        // 4 MiB of zeros shrink below 8 KiB with zlib and below 2 KiB with bzip2, so a check on
        // the incoming size would let them pass.
        EXPECT_LT(bomb->dataValue()->size(), type == fl::BZIP2 ? 2048u : 8192u);
        EXPECT_FALSE(fl::uncompressedArgument(*bomb));
    }
    // Two expansions of 600 KiB each pass alone but not together.
    FLReply reply;
    reply.addArgument(dataArgument(fl::DATA, Bytes(600 * 1024, 1)), fl::ZLIB);
    // Expands a copy, because success would empty the compressed list of the reply itself. The
    // first argument would then no longer count when the second is expanded below, and the test
    // would not reach the cap.
    EXPECT_TRUE(FLReply(reply).decompressArguments());
    reply.addArgument(dataArgument(fl::DATA, Bytes(600 * 1024, 2)), fl::ZLIB);
    // 2 * 600 KiB is 1228800 bytes of data, over the cap of 1048576, while one alone is 614400.
    EXPECT_FALSE(reply.decompressArguments());
}

// Later tuples overwrite earlier ones with the same key, and a tuple lacking either a key or a
// value adds nothing.
TEST_F(ExtrasTest, TuplesReadAsADictionaryInOrder) {
    auto tuple = [](const char *key) {
        fl::FLStringToObjectTuple t;
        // A null key leaves the field absent, which is not the same as an empty key.
        if (key)
            t.setKey(key);
        return t;
    };
    FLArgument argument;
    auto a1 = tuple("a");
    a1.setStringValue("x");
    auto a2 = tuple("a");
    a2.setIntValue(7);
    auto b = tuple("b");
    b.setBoolValue(false);
    auto skipped = tuple("c");
    auto keyless = tuple(nullptr);
    keyless.setStringValue("y");
    auto d = tuple("d");
    d.setDataValue(Bytes{9});
    for (const auto &t : {a1, a2, b, skipped, keyless, d})
        argument.addStringToObjectMap(t);
    // The argument also carries an archived dictionary with the key "z". It is missing from the
    // result, so tuples take precedence over the data value.
    argument.setDataValue(
        fl::argumentWithDictionaryValue(platform::Value::Dictionary{{"z", 1}}, 0).dataValue());
    auto dictionary = fl::dictionaryValue(argument);
    ASSERT_TRUE(dictionary);
    // "a" ends as 7 because a2 follows a1, and integers come back unsigned. The false under "b"
    // stays, since presence decides and not the value.
    EXPECT_EQ(
        platform::Value(*dictionary),
        platform::Value::dictionary(
            {{"a", platform::Value::unsignedInteger(7)}, {"b", false}, {"d", platform::Value(Bytes{9})}}));
    EXPECT_FALSE(fl::dictionaryValue(FLArgument()));
}

// Errors, arrays and dictionaries all travel in the data value, so the reader checks the class of
// what it unarchives and answers none on a mismatch.
TEST_F(ExtrasTest, ArchivesRoundTripAndReadOnlyAsTheirOwnClass) {
    const platform::Error error("FLDeviceConnectionErrorDomain", 1);
    auto errorArgument = fl::argumentWithErrorValue(error, fl::ERROR);
    EXPECT_EQ(errorArgument.tag(), fl::ERROR);
    auto back = fl::errorValue(errorArgument);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->domain(), "FLDeviceConnectionErrorDomain");
    EXPECT_EQ(back->code(), 1);

    const platform::Value::Array array = {platform::Value("one"), platform::Value(2)};
    EXPECT_EQ(fl::arrayValue(fl::argumentWithArrayValue(array, fl::DATA)), array);
    const platform::Value::Dictionary dictionary{{"k", platform::Value("v")}};
    auto dictionaryArgument = fl::argumentWithDictionaryValue(dictionary, fl::USER_INFO);
    EXPECT_EQ(fl::dictionaryValue(dictionaryArgument), dictionary);
    EXPECT_FALSE(fl::errorValue(dictionaryArgument));
    EXPECT_FALSE(fl::arrayValue(dictionaryArgument));
    EXPECT_FALSE(fl::dictionaryValue(errorArgument));
    // Bytes that are no archive at all also read as none.
    EXPECT_FALSE(fl::errorValue(dataArgument(fl::ERROR, {1, 2, 3})));

    // Without an error the argument still carries its tag, so a receiver can find it but gets no
    // data.
    auto tagOnly = fl::argumentWithErrorValue(std::nullopt, fl::ERROR);
    EXPECT_FALSE(tagOnly.hasDataValue());
    EXPECT_TRUE(tagOnly.hasTag());
    // An array can also come from the string list, with no archive in the data value.
    FLArgument list;
    list.addStringListValue("s");
    EXPECT_EQ(fl::arrayValue(list), (platform::Value::Array{platform::Value("s")}));
}

TEST_F(ExtrasTest, LocationsFillEveryMemberAndReadAbsentCourseAsMinusOne) {
    // A null location still yields a location value, with zeros behind raised flags.
    auto zeros = fl::argumentWithLocation(nullptr, fl::DATA);
    ASSERT_TRUE(zeros.hasLocationValue());
    for (uint32_t f = fl::FLLocation::Latitude; f <= fl::FLLocation::RawCourse; ++f)
        EXPECT_TRUE(zeros.locationValue().has(static_cast<fl::FLLocation::Field>(f)));
    // Field 16 takes a two-byte tag.
    EXPECT_EQ(zeros.locationValue().byteSize(), 13 * 9 + 10 + 2 * 2);

    location::LocationRecord record;
    record.latitude = 10;
    record.rawCourse = 3;
    record.confidence = 2;
    record.floor = 9;
    // The temporary location lives until the end of the full expression, so the raw pointer stays
    // valid throughout both calls.
    auto carried =
        fl::locationValue(fl::argumentWithLocation(std::make_unique<location::Location>(record).get(), 0));
    ASSERT_TRUE(carried);
    // The floor has no place in the message, so the 9 is lost on the way and the record read back
    // has 0.
    record.floor = 0;
    EXPECT_EQ(carried->record(), record);

    FLArgument partial;
    fl::FLLocation l;
    l.latitude = 1;
    l.longitude = 2;
    // The flag for the course is never raised, so this 5 must not show up in the record.
    l.course = 5;
    l.setHas(fl::FLLocation::Latitude, true);
    l.setHas(fl::FLLocation::Longitude, true);
    partial.setLocationValue(l);
    auto read = fl::locationValue(partial);
    ASSERT_TRUE(read);
    location::LocationRecord expected;
    expected.latitude = 1;
    expected.longitude = 2;
    expected.course = -1;
    expected.courseAccuracy = -1;
    EXPECT_EQ(read->record(), expected);
    EXPECT_FALSE(fl::locationValue(FLArgument()));
}

} // namespace
