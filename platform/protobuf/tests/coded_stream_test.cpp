// Our writer and reader against libprotobuf's coded streams: the same values give the same bytes,
// and each side reads what the other wrote.
#include <protobuf/reader.h>
#include <protobuf/writer.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Values on both sides of the points where the encoding grows: 127 takes one byte and 128 two,
// 16383 two and 16384 three, up to UINT64_MAX with ten.
const std::vector<uint64_t> kVarints = {0,     1,          127,        128,        300,        16383,
                                        16384, 0xFFFFFFFF, 1ULL << 35, 1ULL << 56, 1ULL << 63, UINT64_MAX};

// Returns what libprotobuf writes. The inner scope matters: the coded stream hands its unused
// buffer space back when it is destroyed, and only then does the string have its final length.
std::string theirs(const std::function<void(google::protobuf::io::CodedOutputStream &)> &write) {
    std::string out;
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        write(coded);
    }
    return out;
}

// Returns what ProtoWriter writes, cut to the bytes used. The capacity need not be exact, but it
// must be large enough, or the failed() check reports it.
std::string ours(size_t capacity, const std::function<void(protobuf::ProtoWriter &)> &write) {
    std::string out(capacity, '\0');
    protobuf::ProtoWriter writer(reinterpret_cast<uint8_t *>(out.data()), out.size());
    write(writer);
    EXPECT_FALSE(writer.failed());
    out.resize(writer.written());
    return out;
}

// The reader only points into the string, so the string must outlive it; do not pass a temporary.
protobuf::ProtoReader readerOver(const std::string &bytes) {
    return protobuf::ProtoReader({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
}

TEST(CodedStream, VarintsFixedAndDoublesMatchLibprotobufBothWays) {
    for (uint64_t v : kVarints) {
        SCOPED_TRACE(v);
        const std::string expected = theirs([&](auto &c) {
            c.WriteVarint64(v);
            c.WriteLittleEndian64(v);
            c.WriteLittleEndian32(static_cast<uint32_t>(v));
        });
        // At most 10 + 8 + 4 = 22 bytes are needed, so 64 is ample.
        const std::string written = ours(64, [&](auto &w) {
            w.writeVarint(v);
            w.writeFixed64(v);
            w.writeFixed32(static_cast<uint32_t>(v));
        });
        EXPECT_EQ(written, expected);
        EXPECT_EQ(protobuf::varintSize(v), google::protobuf::io::CodedOutputStream::VarintSize64(v));

        // Reading libprotobuf's bytes covers our own as well, since both were just compared. The
        // reads must follow the order of the writes, and atEnd() shows that together they consume
        // exactly what was written.
        auto reader = readerOver(expected);
        uint64_t varint = 0, fixed64 = 0;
        uint32_t fixed32 = 0;
        ASSERT_TRUE(reader.readVarint64(varint) && reader.readFixed64(fixed64) &&
                    reader.readFixed32(fixed32));
        EXPECT_EQ(varint, v);
        EXPECT_EQ(fixed64, v);
        EXPECT_EQ(fixed32, static_cast<uint32_t>(v));
        EXPECT_TRUE(reader.atEnd());
    }
    for (int32_t v : {0, 1, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(v);
        const std::string expected = theirs([&](auto &c) { c.WriteVarint32SignExtended(v); });
        // writeInt32Field puts a tag first, one byte for field 1, and substr(1) drops it because
        // the library call writes the bare value. The longest case is that tag plus ten bytes,
        // which fits in 16.
        EXPECT_EQ(ours(16, [&](auto &w) { w.writeInt32Field(1, v); }).substr(1), expected);
        EXPECT_EQ(protobuf::int32Size(v), expected.size());
        auto reader = readerOver(expected);
        int32_t back = 0;
        // A negative value comes back from its ten-byte form because readInt32 keeps the low 32
        // bits: -1 arrives as 64 set bits and leaves as 32.
        ASSERT_TRUE(reader.readInt32(back));
        EXPECT_EQ(back, v);
    }
}

TEST(CodedStream, WriterNeverPassesItsBuffer) {
    uint8_t buffer[3] = {};
    protobuf::ProtoWriter writer(buffer, sizeof buffer);
    // 300 takes two of the three bytes. With fewer than ten bytes free, writeVarint checks the
    // exact size and does not just refuse.
    writer.writeVarint(300);
    EXPECT_FALSE(writer.failed());
    writer.writeFixed32(7);
    EXPECT_TRUE(writer.failed());
    // The fixed32 needs four bytes where one is left, so nothing of it is written and the count
    // stays at two.
    EXPECT_EQ(writer.written(), 2u);
}

TEST(CodedStream, ShortReadsAndOverlongVarintsFail) {
    struct Case {
        const char *name;
        std::string bytes;
        std::function<bool(protobuf::ProtoReader &)> read;
    };
    // Each input ends, or breaks the ten-byte rule, before its value is complete. In the
    // eleven-byte case ten continuation bytes use up the loop, so the final 0x01 is never reached.
    const std::vector<Case> cases = {
        {"varint cut", "\x80\x80",
         [](auto &r) {
             uint64_t v;
             return r.readVarint64(v);
         }},
        {"eleven-byte varint", std::string(10, '\x80') + "\x01",
         [](auto &r) {
             uint64_t v;
             return r.readVarint64(v);
         }},
        {"fixed64 cut", "1234567",
         [](auto &r) {
             uint64_t v;
             return r.readFixed64(v);
         }},
        {"fixed32 cut", "123",
         [](auto &r) {
             uint32_t v;
             return r.readFixed32(v);
         }},
        {"length past end",
         "\x05"
         "abcd",
         [](auto &r) {
             // The length says 5 and 4 bytes follow. The literal is split because a hex escape
             // takes in all hex digits after it, and a to d are hex digits.
             std::string s;
             return r.readString(s);
         }},
        {"bool at end", "",
         [](auto &r) {
             bool b;
             return r.readBool(b);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = readerOver(c.bytes);
        EXPECT_FALSE(c.read(reader));
    }
}

TEST(CodedStream, SkipsEveryWireTypeButSixSevenAndStrayEndGroups) {
    // Field 1 of each wire type, then field 2 varint 9 as a marker that skipping ended in place.
    struct Case {
        const char *name;
        std::string field;
        bool skips;
    };
    // A tag is field * 8 + wire type, so field 1 runs from 0x08 to 0x0F. The nested case opens
    // groups 1 and 2 (0x0B, 0x13), holds one varint, then closes them in reverse (0x14, 0x0C). In
    // the last case the group swallows the appended marker as one more field and then runs out of
    // input.
    const std::vector<Case> cases = {
        {"varint", "\x08\x96\x01", true},
        {"fixed64", std::string("\x09", 1) + std::string(8, 'x'), true},
        {"length-delimited", "\x0A\x02zz", true},
        {"nested groups", "\x0B\x13\x10\x01\x14\x0C", true},
        {"fixed32",
         "\x0D"
         "abcd",
         true},
        {"group ended by another field's end", "\x0B\x14", false},
        {"end group alone", "\x0C", false},
        {"wire type 6", "\x0E", false},
        {"wire type 7", "\x0F", false},
        {"group never ended", "\x0B\x10\x01", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.field + "\x10\x09";
        auto reader = readerOver(bytes);
        uint32_t tag = 0;
        ASSERT_TRUE(reader.readTag(tag));
        ASSERT_EQ(c.skips, reader.skipField(tag));
        // The marker is read only after a successful skip, because a failed one leaves the
        // position unspecified.
        if (c.skips) {
            uint64_t marker = 0;
            ASSERT_TRUE(reader.readTag(tag) && reader.readVarint64(marker));
            EXPECT_EQ(tag, 0x10u);
            EXPECT_EQ(marker, 9u);
        }
    }
}

TEST(CodedStream, GroupsNestSixtyFourDeepAndNoDeeper) {
    // Builds depth start tags of field 1 followed by as many matching end tags.
    auto nested = [](int depth) {
        std::string bytes;
        for (int i = 0; i < depth; ++i)
            bytes += "\x0B";
        for (int i = 0; i < depth; ++i)
            bytes += "\x0C";
        return bytes;
    };
    // The outermost group is skipped at depth 0, so the 64th runs at depth 63 and passes, while a
    // 65th would start at depth 64, which skipField refuses.
    for (auto [depth, skips] : {std::pair{64, true}, std::pair{65, false}}) {
        SCOPED_TRACE(depth);
        const std::string bytes = nested(depth);
        auto reader = readerOver(bytes);
        uint32_t tag = 0;
        ASSERT_TRUE(reader.readTag(tag));
        EXPECT_EQ(reader.skipField(tag), skips);
    }
}

TEST(CodedStream, PushedLimitsBoundReadsAndPopSkipsTheRest) {
    const std::string bytes = "\x01\x02\x03\x04\x05";
    auto reader = readerOver(bytes);
    const uint8_t *saved = nullptr;
    // Six bytes are asked for where five remain. The failed push changes neither the limit nor
    // saved, so the next push starts from the same state.
    EXPECT_FALSE(reader.pushLimit(6, saved));
    ASSERT_TRUE(reader.pushLimit(3, saved));
    uint32_t word = 0;
    // Four bytes would exist in the input, but the limit leaves three. The fixed-width read checks
    // before it moves, so the varint below still starts at the first byte.
    EXPECT_FALSE(reader.readFixed32(word));
    uint64_t first = 0;
    ASSERT_TRUE(reader.readVarint64(first));
    EXPECT_EQ(reader.remaining(), 2u);
    // Jumps over the unread bytes 2 and 3 to the limit, so the next read yields 4.
    reader.popLimit(saved);
    uint64_t fourth = 0;
    ASSERT_TRUE(reader.readVarint64(fourth));
    EXPECT_EQ(fourth, 4u);
}

} // namespace
