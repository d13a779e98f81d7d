// A message written on ProtoMessage against the class protoc generates for the same fields: equal
// bytes, and each parses the other's.
#include <protobuf/message.h>

#include "tests/sample.pb.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// A hand-written message with the fields of the generated sample::Sample. An empty optional or
// null child means the field is absent and writes nothing, whereas a present zero or empty value
// is still written. The child is held by pointer because a struct cannot contain itself.
struct Sample : protobuf::ProtoMessage {
    std::optional<int32_t> number;
    std::optional<double> real;
    std::optional<std::vector<uint8_t>> blob;
    std::shared_ptr<Sample> child;
    std::vector<uint64_t> values;
    std::optional<uint32_t> word;
    std::optional<std::string> text;

    // Must add up exactly what writeTo writes, field by field, since data() sizes its buffer from
    // it. Fields 1 to 15 have one-byte tags, so a double takes 1 + 8 = 9 bytes and a fixed32 1 + 4
    // = 5. Field 2000 gives 2000 * 8 = 16000, a two-byte tag. embeddedSize also caches the child's
    // size for writeEmbedded.
    size_t computeByteSize() const override {
        size_t size = 0;
        if (number)
            size += 1 + protobuf::int32Size(*number);
        if (real)
            size += 9;
        if (blob)
            size += 1 + protobuf::lengthDelimitedSize(blob->size());
        if (child)
            size += embeddedSize(4, *child);
        for (uint64_t v : values)
            size += 1 + protobuf::varintSize(v);
        if (word)
            size += 5;
        if (text)
            size += protobuf::tagSize(2000) + protobuf::lengthDelimitedSize(text->size());
        return size;
    }
    void writeTo(protobuf::ProtoWriter &w) const override {
        if (number)
            w.writeInt32Field(1, *number);
        if (real)
            w.writeDoubleField(2, *real);
        if (blob)
            w.writeBytesField(3, *blob);
        if (child)
            writeEmbedded(w, 4, *child);
        // Each element is a field of its own with its own tag, not one packed run, so an empty
        // vector writes nothing.
        for (uint64_t v : values)
            w.writeVarintField(5, v);
        if (word)
            w.writeFixed32Field(6, *word);
        if (text)
            w.writeStringField(2000, *text);
    }
    bool readFrom(protobuf::ProtoReader &r) override {
        while (!r.atEnd()) {
            uint32_t tag = 0;
            if (!r.readTag(tag))
                return false;
            // An end group ends this message successfully wherever it stands. In a child,
            // readEmbedded then moves on to the end of the child's length.
            if (protobuf::wireType(tag) == protobuf::WireType::EndGroup)
                return true;
            bool ok = true;
            switch (protobuf::fieldNumber(tag)) {
            case 1:
                // emplace() starts a fresh value, so when a field occurs twice the last one
                // stands; field 5 appends instead. A failed read can leave a half-filled field,
                // which fromData discards with the whole message.
                ok = r.readInt32(number.emplace());
                break;
            case 2:
                ok = r.readDouble(real.emplace());
                break;
            case 3:
                ok = r.readBytes(blob.emplace());
                break;
            case 4:
                child = std::make_shared<Sample>();
                ok = readEmbedded(r, *child);
                break;
            case 5:
                ok = r.readVarint64(values.emplace_back());
                break;
            case 6:
                ok = r.readFixed32(word.emplace());
                break;
            case 2000:
                ok = r.readString(text.emplace());
                break;
            default:
                ok = r.skipField(tag);
            }
            if (!ok)
                return false;
        }
        return true;
    }
};

// Sets the same random fields on both messages, always copying from ours to theirs, so the two
// agree whatever order the random calls run in.
void fill(std::mt19937_64 &random, Sample &ours, sample::Sample &theirs, int depth) {
    auto coin = [&] { return random() % 2 == 0; };
    if (coin()) {
        ours.number = static_cast<int32_t>(random());
        theirs.set_number(*ours.number);
    }
    if (coin()) {
        ours.real = static_cast<double>(random()) / 3.0;
        theirs.set_real(*ours.real);
    }
    if (coin()) {
        ours.blob = std::vector<uint8_t>(random() % 300, static_cast<uint8_t>(random()));
        theirs.set_blob(std::string(ours.blob->begin(), ours.blob->end()));
    }
    // Children stop at depth 3, which bounds the recursion. mutable_child() marks the child
    // present even if no field in it gets set, just as the non-null pointer does on our side.
    if (depth < 3 && coin()) {
        ours.child = std::make_shared<Sample>();
        fill(random, *ours.child, *theirs.mutable_child(), depth + 1);
    }
    for (size_t i = random() % 4; i > 0; --i) {
        // The random shift of 0 to 63 bits spreads the values over short and long varints;
        // unshifted ones would nearly all take nine or ten bytes.
        ours.values.push_back(random() >> (random() % 64));
        theirs.add_values(ours.values.back());
    }
    if (coin()) {
        ours.word = static_cast<uint32_t>(random());
        theirs.set_word(*ours.word);
    }
    if (coin()) {
        ours.text = std::string(random() % 200, 'q');
        theirs.set_text(*ours.text);
    }
}

TEST(ProtoMessage, RandomMessagesMatchGeneratedCodeBothWays) {
    // The fixed seed makes every run use the same sequence, so the index printed on a failure
    // leads back to the same message.
    std::mt19937_64 random(41);
    for (int i = 0; i < 500; ++i) {
        Sample ours;
        sample::Sample theirs;
        fill(random, ours, theirs, 0);
        const std::vector<uint8_t> bytes = ours.data();
        ASSERT_EQ(std::string(bytes.begin(), bytes.end()), theirs.SerializeAsString()) << i;

        sample::Sample parsed;
        ASSERT_TRUE(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(parsed.SerializeAsString(), theirs.SerializeAsString());
        auto back = protobuf::ProtoMessage::fromData<Sample>(bytes);
        ASSERT_TRUE(back);
        // Sample has no comparison of its own, so encoding the parsed copy again and comparing
        // bytes shows that no field was lost.
        EXPECT_EQ(back->data(), bytes);
    }
}

TEST(ProtoMessage, EndGroupEndsTheEmbeddedMessageAndTheParentResumesAfterIt) {
    // child {number 5, end group, number 6 (ignored)}, then number 7 at the top.
    const std::vector<uint8_t> bytes = {0x22, 0x05, 0x08, 0x05, 0x0C, 0x08, 0x06, 0x08, 0x07};
    auto message = protobuf::ProtoMessage::fromData<Sample>(bytes);
    ASSERT_TRUE(message && message->child);
    EXPECT_EQ(message->child->number, 5);
    EXPECT_EQ(message->number, 7);

    // At the top level the rest is ignored and the parse succeeds.
    const std::vector<uint8_t> top = {0x08, 0x01, 0x0C, 0xFF};
    auto stopped = protobuf::ProtoMessage::fromData<Sample>(top);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->number, 1);
}

TEST(ProtoMessage, AnEmbeddedLengthPastItsParentFails) {
    // child claims 9 bytes where only 2 remain.
    const std::vector<uint8_t> bytes = {0x22, 0x09, 0x08, 0x05};
    EXPECT_FALSE(protobuf::ProtoMessage::fromData<Sample>(bytes));
}

} // namespace
