// Our classes against the classes protoc generates from the same field numbers: seeded random
// messages and replies give equal bytes, and each side parses the other's bytes to equal values.
#include <FLMessages/message.h>

#include "tests/oracle/wire.pb.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using fl::Bytes;

// Fills one of our objects and its generated twin with the same values. The seed is fixed, so a
// run repeats the same sequence, and adding, removing or reordering a draw changes every value
// after it.
struct Filler {
    std::mt19937_64 random{1041};

    // True about two times in three, since only a remainder of 0 is false; fields are set more
    // often than left out, but both happen.
    bool coin() { return random() % 3 != 0; }
    // An integer divided by 7 is finite, usually with a fraction, and can be negative. A NaN would
    // not compare equal to itself and would break the equality check on the parsed copy.
    double real() { return static_cast<double>(static_cast<int64_t>(random())) / 7.0; }
    // The shift of 0 to 39 bits varies the magnitude, so short and long varints both occur; the
    // cast keeps the low 32 bits, which can give a negative number.
    int32_t int32() { return static_cast<int32_t>(random() >> (random() % 40)); }
    uint64_t uint64() { return random() >> (random() % 64); }
    // One letter repeated 0 to 39 times: the empty string is included, and plain ASCII stays valid
    // UTF-8, as protobuf string fields require.
    std::string text() { return std::string(random() % 40, static_cast<char>('a' + random() % 26)); }
    // Parentheses matter here: this is a count of 0 to 63 and a repeated byte, where braces would
    // make a list of two bytes.
    Bytes bytes() { return Bytes(random() % 64, static_cast<uint8_t>(random())); }
    static std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

    // Walks the field numbers from Latitude to RawCourse and sets about two thirds of them on both
    // sides. The generated side is reached by number through reflection, so a member tied to the
    // wrong number here shows up as different bytes.
    void location(fl::FLLocation &ours, fl_oracle::FLLocation &theirs) {
        const auto *descriptor = theirs.GetDescriptor();
        const auto *reflection = theirs.GetReflection();
        for (uint32_t f = fl::FLLocation::Latitude; f <= fl::FLLocation::RawCourse; ++f) {
            if (!coin())
                continue;
            const auto *field = descriptor->FindFieldByNumber(static_cast<int>(f));
            // Presence is kept apart from the value: the members below are assigned directly, so
            // the field has to be marked as set here.
            ours.setHas(static_cast<fl::FLLocation::Field>(f), true);
            if (f == fl::FLLocation::Confidence || f == fl::FLLocation::Type) {
                const int32_t v = int32();
                (f == fl::FLLocation::Confidence ? ours.confidence : ours.type) = v;
                reflection->SetInt32(&theirs, field, v);
            } else {
                const double v = real();
                // Indexed by field number minus one, so the order must follow the numbers. The
                // null slots, numbers 11 and 13, are the two integer fields handled in the branch
                // above and are never dereferenced.
                double *members[] = {&ours.latitude,
                                     &ours.longitude,
                                     &ours.horizontalAccuracy,
                                     &ours.altitude,
                                     &ours.verticalAccuracy,
                                     &ours.speed,
                                     &ours.speedAccuracy,
                                     &ours.course,
                                     &ours.courseAccuracy,
                                     &ours.timestamp,
                                     nullptr,
                                     &ours.lifespan,
                                     nullptr,
                                     &ours.rawLatitude,
                                     &ours.rawLongitude,
                                     &ours.rawCourse};
                *members[f - 1] = v;
                reflection->SetDouble(&theirs, field, v);
            }
        }
    }

    // Each value is drawn once, stored in ours and read back through its getter for theirs. A
    // second draw would give the two sides different values.
    void argument(fl::FLArgument &ours, fl_oracle::FLArgument &theirs) {
        if (coin()) {
            ours.setTag(int32());
            theirs.set_tag(ours.tag());
        }
        if (coin()) {
            ours.setStringValue(text());
            theirs.set_stringvalue(*ours.stringValue());
        }
        if (coin()) {
            ours.setIntValue(uint64());
            theirs.set_intvalue(ours.intValue());
        }
        if (coin()) {
            // The coin decides presence and this draw the value, so a field that is present but
            // false is covered too.
            ours.setBoolValue(random() % 2);
            theirs.set_boolvalue(ours.boolValue());
        }
        if (coin()) {
            ours.setDataValue(bytes());
            theirs.set_datavalue(str(*ours.dataValue()));
        }
        // The count, 0 to 2, is drawn once in the initializer; in the condition it would be drawn
        // again on every pass.
        for (size_t n = random() % 3; n > 0; --n) {
            fl::FLStringToObjectTuple tuple;
            // The generated entry exists from here on, so ours is added below even when no coin
            // set a field: an empty entry must be written by both sides.
            auto *their = theirs.add_stringtoobjectmap();
            if (coin()) {
                tuple.setKey(text());
                their->set_key(*tuple.key());
            }
            if (coin()) {
                tuple.setStringValue(text());
                their->set_stringvalue(*tuple.stringValue());
            }
            if (coin()) {
                tuple.setDataValue(bytes());
                their->set_datavalue(str(*tuple.dataValue()));
            }
            if (coin()) {
                tuple.setBoolValue(random() % 2);
                their->set_boolvalue(tuple.boolValue());
            }
            if (coin()) {
                tuple.setIntValue(uint64());
                their->set_intvalue(tuple.intValue());
            }
            ours.addStringToObjectMap(tuple);
        }
        for (size_t n = random() % 3; n > 0; --n) {
            ours.addStringListValue(text());
            theirs.add_stringlistvalue(ours.stringListValues().back());
        }
        if (coin()) {
            fl::FLLocation place;
            // Asking for the mutable location marks it present even if no field gets set, which
            // matches the unconditional setLocationValue below.
            location(place, *theirs.mutable_locationvalue());
            ours.setLocationValue(place);
        }
        for (size_t n = random() % 4; n > 0; --n) {
            ours.addUnsignedIntListValue(uint64());
            theirs.add_unsignedintlistvalue(ours.unsignedIntListValues().back());
        }
        for (size_t n = random() % 3; n > 0; --n) {
            ours.addDataListValue(bytes());
            theirs.add_datalistvalue(str(ours.dataListValues().back()));
        }
        for (size_t n = random() % 3; n > 0; --n) {
            fl::FLTileRequest request;
            auto *their = theirs.add_tilerequestvalue();
            if (coin()) {
                request.setTileKey(bytes());
                their->set_tilekey(str(*request.tileKey()));
            }
            if (coin()) {
                request.setCachedETag(text());
                their->set_cachedetag(*request.cachedETag());
            }
            ours.addTileRequestValue(request);
        }
    }

    // A template because messages and replies share these fields and setters but are separate
    // classes on both sides.
    template <typename Ours, typename Theirs> void arguments(Ours &ours, Theirs &theirs) {
        for (size_t n = random() % 4; n > 0; --n) {
            fl::FLArgument argument;
            // The local variable hides the method of the same name, so the call needs this->.
            this->argument(argument, *theirs.add_argument());
            ours.addArgument(argument);
        }
        for (size_t n = random() % 2; n > 0; --n) {
            fl::FLCompressedArgument compressed;
            auto *their = theirs.add_compressedargument();
            if (coin()) {
                compressed.setDataValue(bytes());
                their->set_datavalue(str(*compressed.dataValue()));
            }
            if (coin()) {
                compressed.setCompressionType(int32());
                their->set_compressiontype(compressed.compressionType());
            }
            ours.addCompressedArgument(compressed);
        }
        if (coin()) {
            ours.setSenderUUID(text());
            theirs.set_senderuuid(*ours.senderUUID());
        }
        if (coin()) {
            ours.setEnqueuedTimeInterval(real());
            theirs.set_enqueuedtimeinterval(ours.enqueuedTimeInterval());
        }
    }

    void message(fl::FLMessage &ours, fl_oracle::FLMessage &theirs) {
        if (coin()) {
            ours.setType(int32());
            theirs.set_type(ours.type());
        }
        arguments(ours, theirs);
        if (coin()) {
            ours.setSentTimestamp(real());
            theirs.set_senttimestamp(ours.sentTimestamp());
        }
    }

    void reply(fl::FLReply &ours, fl_oracle::FLReply &theirs) {
        arguments(ours, theirs);
        if (coin()) {
            ours.setResponseTime(real());
            theirs.set_responsetime(ours.responseTime());
        }
    }
};

// Compares the bytes first, then parses each side's bytes with the other class. The iteration
// number is printed on failure; with the fixed seed it identifies the failing message.
template <typename Ours, typename Theirs> void checkBothWays(const Ours &ours, const Theirs &theirs, int i) {
    const Bytes bytes = ours.data();
    const std::string expected = theirs.SerializeAsString();
    // A failed ASSERT leaves only this function, so the caller's loop goes on with the next
    // message.
    ASSERT_EQ(Filler::str(bytes), expected) << i;
    Theirs parsed;
    ASSERT_TRUE(parsed.ParseFromString(Filler::str(bytes))) << i;
    // The parsed message is compared through its serialized form, as generated classes have no
    // equality operator.
    EXPECT_EQ(parsed.SerializeAsString(), expected) << i;
    auto back = protobuf::ProtoMessage::fromData<Ours>(
        std::span(reinterpret_cast<const uint8_t *>(expected.data()), expected.size()));
    // Must hold before the result is dereferenced below.
    ASSERT_TRUE(back) << i;
    EXPECT_TRUE(*back == ours) << i;
    // Equal objects must hash alike, also when one was parsed and the other built by setters.
    EXPECT_EQ(back->hash(), ours.hash()) << i;
}

TEST(Oracle, RandomMessagesAndRepliesMatchTheGeneratedClassesBothWays) {
    // One filler serves the whole loop; made inside it, the seed would restart and every pass
    // would test the same message.
    Filler filler;
    for (int i = 0; i < 2000; ++i) {
        fl::FLMessage ours;
        fl_oracle::FLMessage theirs;
        filler.message(ours, theirs);
        checkBothWays(ours, theirs, i);

        fl::FLReply ourReply;
        fl_oracle::FLReply theirReply;
        filler.reply(ourReply, theirReply);
        checkBothWays(ourReply, theirReply, i);
    }
}

TEST(Oracle, VariantsReadAsTheRulesSay) {
    fl_oracle::FLArgumentPacked packed;
    packed.set_tag(11);
    // Values at the varint length edges: 0 and 127 take one byte, 128 takes two and UINT64_MAX
    // takes ten.
    for (uint64_t v : std::vector<uint64_t>{0, 127, 128, UINT64_MAX})
        packed.add_unsignedintlistvalue(v);
    const std::string packedBytes = packed.SerializeAsString();
    auto fromPacked = protobuf::ProtoMessage::fromData<fl::FLArgument>(
        std::span(reinterpret_cast<const uint8_t *>(packedBytes.data()), packedBytes.size()));
    ASSERT_TRUE(fromPacked);
    EXPECT_EQ(fromPacked->unsignedIntListValues(), (std::vector<uint64_t>{0, 127, 128, UINT64_MAX}));
    fl_oracle::FLArgument unpacked;
    // A protobuf parser accepts a repeated number in packed or unpacked form, so this shows that
    // four values survive being written back, not which form was used.
    ASSERT_TRUE(unpacked.ParseFromString(Filler::str(fromPacked->data())));
    EXPECT_EQ(unpacked.unsignedintlistvalue_size(), 4);

    fl_oracle::FLArgumentWithUnassigned unassigned;
    unassigned.set_tag(3);
    unassigned.set_nine("nine");
    unassigned.set_ten(10);
    const std::string unassignedBytes = unassigned.SerializeAsString();
    auto fromUnassigned = protobuf::ProtoMessage::fromData<fl::FLArgument>(
        std::span(reinterpret_cast<const uint8_t *>(unassignedBytes.data()), unassignedBytes.size()));
    ASSERT_TRUE(fromUnassigned);
    // Only the tag is written back; the other two fields are read past without failing and then
    // dropped. 0x08 is field 1 as a varint (1 << 3 | 0) and 0x03 is its value.
    EXPECT_EQ(Filler::str(fromUnassigned->data()), std::string("\x08\x03", 2));
}

} // namespace
