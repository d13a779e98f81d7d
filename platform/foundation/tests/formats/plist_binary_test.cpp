// Binary property lists: round trips, integer widths, the 16-byte option, and hostile files.
#include "sample_values.h"

#include <foundation/plist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using platform::Data;
using platform::Date;
using platform::Value;
namespace plist = platform::plist;

// Uses EXPECT because ASSERT needs a function that returns void. After a failure it returns empty
// data, and the caller carries on with that.
Data writeBinary(const Value &v, plist::WriteOptions options = {}) {
    auto data = plist::write(v, plist::Format::Binary, options);
    EXPECT_TRUE(data.ok()) << data.error().description();
    return data.ok() ? *data : Data{};
}

// Hands a read error back to the caller, since many tests want one, and checks on success that the
// bytes were recognised as binary.
platform::Result<Value> readBinary(const Data &data) {
    auto result = plist::read(data);
    if (!result)
        return std::move(result).error();
    EXPECT_EQ(result->format, plist::Format::Binary);
    return std::move(result->value);
}

// Builds a file by hand: objects given as raw bytes, 1-byte offsets and references unless told.
struct Handmade {
    // An object's index here is the number by which references inside other objects name it.
    std::vector<Data> objects = {};
    uint8_t offsetSize = 1;
    uint8_t refSize = 1;
    uint64_t top = 0;
    // Trailer fields forced after layout, to describe lies.
    std::optional<uint64_t> objectCount = {};
    std::optional<uint64_t> tableOffset = {};
    std::optional<uint64_t> firstOffset = {};

    // Lays out the eight-byte header, the objects, the offset table and then the 32-byte trailer.
    // With one-byte offsets the first object is at 8, and one object of a single byte puts the
    // table at 9.
    Data build() const {
        Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<uint64_t> offsets;
        for (const Data &o : objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        // Changes the table entry and leaves the object where it is, so the file is sound apart
        // from this one false offset. It needs at least one object.
        if (firstOffset)
            offsets[0] = *firstOffset;
        uint64_t table = out.size();
        for (uint64_t off : offsets)
            append(out, off, offsetSize);
        // The trailer is six zero bytes, the two widths, and three eight-byte numbers: the object
        // count, the top object and the table's position.
        out.insert(out.end(), 6, 0);
        out.push_back(offsetSize);
        out.push_back(refSize);
        append(out, objectCount.value_or(objects.size()), 8);
        append(out, top, 8);
        append(out, tableOffset.value_or(table), 8);
        return out;
    }

    // Appends the lowest width bytes, highest first: 0x0102 with width 2 gives 01 02. Higher bits
    // are dropped, so a file whose offsets pass 255 needs offsetSize 2.
    static void append(Data &out, uint64_t v, unsigned width) {
        for (unsigned i = width; i-- > 0;)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

TEST(PlistBinary, EveryKindRoundTrips) {
    Value original = formats_test::everyPlistKind();
    original.set("fractionalDate", Date{12.375});
    // Values on both sides of the one, two and four byte limits, so each width is used at its
    // largest value and the next one at its smallest. The -1 checks that the sign survives.
    original.set("widths", Value::array({255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1}));
    original.set("nan", std::nan(""));
    // The 511 arrays and the dictionary around them make 512 levels, the deepest nesting allowed.
    original.set("deep", formats_test::nestedArrays(511));
    // One character beyond ASCII makes the whole text UTF-16, and 21 characters are too many for
    // the marker's four bits, so a separate count follows it.
    original.set("utf16Long", std::string(20, 'x') + "\xC3\xA9");
    Data data = writeBinary(original);
    auto back = readBinary(data);
    ASSERT_TRUE(back.ok()) << back.error().description();
    // NaN is unequal to itself, so it is checked alone and then removed from both sides; otherwise
    // the comparison of the whole values would fail.
    EXPECT_TRUE(std::isnan(*(*back)["nan"].asDouble()));
    back->erase("nan");
    original.erase("nan");
    EXPECT_EQ(*back, original);
}

// By default an unsigned 5 comes back as a plain 5, because the ordinary encoding does not record
// the kind. The largest unsigned value keeps its kind either way, as it does not fit a signed
// integer.
TEST(PlistBinary, UnsignedKindSurvivesOnlyWithUnsignedAs128) {
    Value v = Value::array({Value::unsignedInteger(5), 5, Value::unsignedInteger(UINT64_MAX)});
    EXPECT_EQ(*readBinary(writeBinary(v, {.unsignedAs128 = true})), v);
    EXPECT_EQ(*readBinary(writeBinary(v)), Value::array({5, 5, Value::unsignedInteger(UINT64_MAX)}));
}

TEST(PlistBinary, EqualScalarsAreStoredOnce) {
    Value repeated(Value::Array(100, Value(std::string(50, 'r'))));
    // Stored a hundred times, the text would take 5000 bytes. Stored once, it takes 53 with its
    // marker and count, next to an array of a hundred one-byte references, which makes a file of
    // 198 bytes.
    EXPECT_LT(writeBinary(repeated).size(), 300u);
    EXPECT_EQ(*readBinary(writeBinary(repeated)), repeated);
}

// Large data and text are written in place; their twins are not searched for, yet read back equal.
TEST(PlistBinary, LargeScalarsRoundTripWithoutSharing) {
    Data blob(300000, 0x5a);
    // One byte that differs keeps the block from being uniform, so bytes put in the wrong place
    // would show.
    blob[1234] = 0;
    std::string text(1000, 'q');
    Value v = Value::dictionary({{"a", blob},
                                 {"b", blob},
                                 {"t", text},
                                 {"u", text + "\xC3\xA9"},
                                 {"small", Value::array({"same", "same"})},
                                 {text + "-as-a-key", Value::dictionary({{text, 1}})}});
    Data written = writeBinary(v);
    // The lower bound shows that both blocks were written out although they are equal. The 8000
    // spare bytes leave room for the long texts and keys, about 5000 bytes of them with the UTF-16
    // one at two bytes a character.
    EXPECT_GT(written.size(), 2 * blob.size());
    EXPECT_LT(written.size(), 2 * blob.size() + 8000);
    EXPECT_EQ(*readBinary(written), v);
}

// Gathered, the same file comes out once its pieces are put back where they belong, and the pieces
// are the value's own bytes rather than copies.
TEST(PlistBinary, GatheredWriteNamesLargePayloadsInPlace) {
    Data blob(300000, 0x5a);
    std::string text(1000, 'q');
    Value v =
        Value::dictionary({{"a", blob}, {"b", blob}, {"t", text}, {"small", 7}, {"u", text + "\xC3\xA9"}});
    auto gathered = plist::writeBinaryGathered(v, {.unsignedAs128 = true});
    ASSERT_TRUE(gathered.ok());
    // The text under "u" holds a character beyond ASCII and is stored as UTF-16, so the value has
    // no bytes that could serve as they are. It stays in the main buffer with the small values.
    ASSERT_EQ(gathered->pieces.size(), 3u); // two data values and the ASCII text
    EXPECT_EQ(gathered->pieces[0].bytes.data(), v["a"].asData()->data());
    Data joined;
    // The position up to which the main buffer has been copied. piece.at counts bytes of that
    // buffer, not of the joined file: with pieces at 10 and 20 the loop copies 0 to 10, the first
    // piece, 10 to 20 and the second piece. What follows the last piece is added after the loop.
    size_t from = 0;
    for (const auto &piece : gathered->pieces) {
        joined.insert(joined.end(), gathered->bytes.begin() + static_cast<ptrdiff_t>(from),
                      gathered->bytes.begin() + static_cast<ptrdiff_t>(piece.at));
        joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
        from = piece.at;
    }
    joined.insert(joined.end(), gathered->bytes.begin() + static_cast<ptrdiff_t>(from),
                  gathered->bytes.end());
    // size() must count the pieces too, because a receiver needs the length of the whole file.
    EXPECT_EQ(joined.size(), gathered->size());
    EXPECT_EQ(joined, writeBinary(v, {.unsignedAs128 = true}));
    EXPECT_TRUE(plist::writeBinaryGathered(Value::dictionary({{"x", 1}}))->pieces.empty());
}

TEST(PlistBinary, NestingBeyond512IsRefusedBothWays) {
    EXPECT_FALSE(plist::write(formats_test::nestedArrays(513), plist::Format::Binary).ok());
    // 513 arrays by hand, each holding the next (2-byte references and offsets).
    Handmade h{.offsetSize = 2, .refSize = 2};
    // Object i is an array of one item that refers to object i + 1, the number split into high and
    // low byte. The empty array added after the loop is the 513th level.
    for (int i = 0; i < 512; ++i)
        h.objects.push_back({0xA1, static_cast<uint8_t>((i + 1) >> 8), static_cast<uint8_t>((i + 1) & 0xFF)});
    h.objects.push_back({0xA0});
    auto v = readBinary(h.build());
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().code(), platform::kPropertyListReadCorruptError);
    // Ends the chain one array earlier, at exactly 512 levels. The last object stays in the file
    // with nothing referring to it, which is no error.
    h.objects[511] = {0xA0};
    EXPECT_TRUE(readBinary(h.build()).ok());
}

TEST(PlistBinary, HostileFilesAreErrors) {
    // Spoils one trailer byte of a good file. Counted from the end of the 32-byte trailer, the
    // offset width is at 26 and the reference width at 25.
    auto withTrailerByte = [](size_t fromEnd, uint8_t value) {
        Data d = writeBinary(Value::array({1, "two"}));
        d[d.size() - fromEnd] = value;
        return d;
    };
    // An array that contains itself.
    Handmade cycle{.objects = {{0xA1, 0x00}}};
    // The array holds a dictionary whose key is object 2 and whose value is the array again, so
    // the cycle has to be noticed across two kinds of container.
    Handmade mutualCycle{.objects = {{0xA1, 0x01}, {0xD1, 0x02, 0x00}, {0x51, 'k'}}};
    Handmade badRef{.objects = {{0xA1, 0x05}}};
    Handmade badOffset{.objects = {{0x08}}, .firstOffset = 200};
    // The single object takes byte 8, so 9 is the first byte of the offset table: inside the file,
    // but not where an object may start.
    Handmade offsetIntoTable{.objects = {{0x08}}, .firstOffset = 9};
    // The text claims 255 characters and one follows.
    Handmade countPastEnd{.objects = {{0x5F, 0x10, 0xFF, 'a'}}};
    // A data object with a count of 2^63 - 1, which has to be refused before memory is set aside
    // for it.
    Handmade hugeCount{.objects = {{0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
    // The count after the text marker is introduced by 0x23, the marker of a real, where an
    // integer is required.
    Handmade countNotInteger{.objects = {{0x5F, 0x23, 0x01}}};
    Handmade keyNotText{.objects = {{0xD1, 0x01, 0x01}, {0x10, 0x01}}};
    // The upper eight bytes hold 1, so the number is 2^64, one more than 64 bits can hold.
    Handmade wide128{.objects = {{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}};
    Handmade truncatedReal{.objects = {{0x23, 0, 0}}};
    Handmade unknownType{.objects = {{0x70}}};
    Handmade fill{.objects = {{0x0F}}};
    Handmade topBeyond{.objects = {{0x08}}, .top = 1};
    Handmade zeroObjects{.objects = {{0x08}}, .objectCount = 0};
    Handmade tooManyObjects{.objects = {{0x08}}, .objectCount = uint64_t{1} << 60};
    Handmade tableBeyond{.objects = {{0x08}}, .tableOffset = 1000};
    Handmade tableInHeader{.objects = {{0x08}}, .tableOffset = 3};
    // One-byte references reach objects 0 to 255, too few for 300 objects, and the file is refused
    // although no object in it refers to another.
    Handmade refTooNarrow{.objects = std::vector<Data>(300, Data{0x08})};

    struct Case {
        const char *name;
        Data data;
        const char *reason; // a word of the description, so each file fails for the reason it was made for
    } cases[] = {
        {"truncated", Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x08}, "too short"},
        {"unknown version", Data{'b', 'p', 'l', 'i', 's', 't', '1', '5', 0x08}, "unknown version"},
        {"offset size 0", withTrailerByte(26, 0), "trailer"},
        {"offset size 9", withTrailerByte(26, 9), "trailer"},
        {"reference size 0", withTrailerByte(25, 0), "trailer"},
        {"cycle", cycle.build(), "cycle"},
        {"cycle through a dictionary", mutualCycle.build(), "cycle"},
        {"reference out of range", badRef.build(), "reference is out of range"},
        {"offset out of range", badOffset.build(), "offset is out of range"},
        {"offset into the offset table", offsetIntoTable.build(), "offset is out of range"},
        {"count past the end", countPastEnd.build(), "count"},
        {"huge count", hugeCount.build(), "count"},
        {"count not an integer", countNotInteger.build(), "count"},
        {"dictionary key not text", keyNotText.build(), "key is not text"},
        {"128-bit integer beyond 64 bits", wide128.build(), "64 bits"},
        {"truncated real", truncatedReal.build(), "real"},
        {"unknown type", unknownType.build(), "unknown object type"},
        {"fill byte", fill.build(), "unknown object type"},
        {"top object beyond the count", topBeyond.build(), "top object"},
        {"no objects", zeroObjects.build(), "object count"},
        {"more objects than the table holds", tooManyObjects.build(), "offset table"},
        {"table beyond the file", tableBeyond.build(), "offset table"},
        {"table inside the header", tableInHeader.build(), "offset table"},
        {"references too narrow for the count", refTooNarrow.build(), "references cannot reach"},
    };
    for (const auto &c : cases) {
        auto v = plist::read(c.data);
        ASSERT_FALSE(v.ok()) << c.name;
        EXPECT_TRUE(v.error().is(platform::kGeneralErrorDomain, platform::kPropertyListReadCorruptError))
            << c.name;
        EXPECT_NE(v.error().localizedDescription().find(c.reason), std::string::npos)
            << c.name << ": " << v.error().localizedDescription();
    }
}

TEST(PlistBinary, SharedObjectsCannotExpandWithoutBound) {
    // Forty arrays, each referring twice to the next: 2^40 leaves from a few hundred bytes.
    Handmade h;
    // There is no cycle and the depth is 41, so neither of those checks stops this file. The
    // reader also has to bound how much it builds in total, since every level doubles the number
    // of leaves.
    for (int i = 0; i < 40; ++i)
        h.objects.push_back({0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    h.objects.push_back({0x51, 'x'});
    auto v = readBinary(h.build());
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().code(), platform::kPropertyListReadCorruptError);
    // Modest sharing, as another writer may produce, still reads.
    Handmade shared{.objects = {{0xA3, 1, 1, 1}, {0x51, 'x'}}};
    EXPECT_EQ(*readBinary(shared.build()), Value::array({"x", "x", "x"}));
}

TEST(PlistBinary, ForeignEncodingsRead) {
    // The wide integer is negative: its upper half is all ones and its lower half is
    // 0x8000000000000000. D83D DE00 is the surrogate pair of U+1F600, F0 9F 98 80 in UTF-8. The
    // byte E9 in a one-byte string is taken as U+00E9. The set comes back as an array and shares
    // that string with the outer array.
    Handmade h{.objects = {{0xA6, 1, 2, 3, 4, 5, 6},
                           {0x22, 0x3F, 0xC0, 0x00, 0x00},                         // 4-byte real 1.5
                           {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, // -2
                           {0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0,
                            0},                            // 128-bit INT64_MIN
                           {0x62, 0xD8, 0x3D, 0xDE, 0x00}, // UTF-16 pair
                           {0x51, 0xE9},                   // a byte above ASCII
                           {0xC1, 5}}};                    // a set
    auto v = readBinary(h.build());
    ASSERT_TRUE(v.ok()) << v.error().description();
    EXPECT_EQ(*v,
              Value::array({1.5, -2, INT64_MIN, "\xF0\x9F\x98\x80", "\xC3\xA9", Value::array({"\xC3\xA9"})}));
}

// Where each gathered piece lies in the joined file.
std::vector<std::pair<size_t, size_t>> pieceRanges(const plist::GatheredBinary &gathered) {
    std::vector<std::pair<size_t, size_t>> ranges;
    // Each position counts bytes of the main buffer alone, so the sizes of the earlier pieces are
    // added. A piece of 100 bytes at 10 and one of 50 at 20 lie at 10 and 120 in the joined file.
    size_t shift = 0;
    for (const auto &piece : gathered.pieces) {
        ranges.emplace_back(piece.at + shift, piece.bytes.size());
        shift += piece.bytes.size();
    }
    return ranges;
}

// Compares addresses, not contents, since an equal copy must not pass for the caller's own buffer.
// Arrays and dictionaries are searched at any depth.
bool holdsBuffer(const Value &v, const uint8_t *bytes) {
    if (const Data *data = v.asData())
        return data->data() == bytes;
    if (const Value::Array *array = v.asArray())
        return std::any_of(array->begin(), array->end(),
                           [&](const Value &item) { return holdsBuffer(item, bytes); });
    if (const Value::Dictionary *dictionary = v.asDictionary())
        return std::any_of(dictionary->begin(), dictionary->end(),
                           [&](const auto &entry) { return holdsBuffer(entry.second, bytes); });
    return false;
}

// A receiver that read one range of a file into its own buffer reads the same value as from the whole
// file, whatever the range; only the data object of exactly that range keeps the buffer.
TEST(PlistBinary, HeldBytesReadAsTheWholeFile) {
    Value flat = Value::dictionary({{"blob", Data(300000, 0x5a)}, {"n", 7}, {"t", std::string(1000, 'q')}});
    Data flatFile = writeBinary(flat);
    // Must use the same options as the write above, or the ranges would not fit the bytes of
    // flatFile.
    auto flatPieces = pieceRanges(*plist::writeBinaryGathered(flat));
    ASSERT_EQ(flatPieces.size(), 2u);
    // Picks the pieces by size, so the test does not depend on the order in which the entries are
    // written.
    auto [blobAt, blobSize] = flatPieces[0].second == 300000 ? flatPieces[0] : flatPieces[1];
    auto [textAt, textSize] = flatPieces[0].second == 1000 ? flatPieces[0] : flatPieces[1];
    ASSERT_EQ(blobSize, 300000u);
    ASSERT_EQ(textSize, 1000u);

    Data inner(200000, 0x11);
    inner[7] = 0xFF;
    Value nested = Value::array({Value::dictionary({{"inner", Value::array({1, inner})}}), "x"});
    Data nestedFile = writeBinary(nested);
    auto nestedPieces = pieceRanges(*plist::writeBinaryGathered(nested));
    ASSERT_EQ(nestedPieces.size(), 1u);

    // Dictionary {"k": <61 62 63>}: its references at 9-10, the data's bytes at 14-16.
    Data dictionaryFile =
        Handmade{.objects = {{0xD1, 0x01, 0x02}, {0x51, 'k'}, {0x43, 'a', 'b', 'c'}}}.build();
    // The data object at 11 twice in one array; its bytes at 12-14.
    Data twiceFile = Handmade{.objects = {{0xA2, 0x01, 0x01}, {0x43, 'a', 'b', 'c'}}}.build();
    // A second object whose offset points at the data's first byte (12), which reads as true.
    Data insideFile = Handmade{.objects = {{0xA2, 0x01, 0x02}, {0x43, 0x09, 'b', 'c'}, {0x08}}}.build();
    // The last entry of the offset table, just before the 32-byte trailer, belongs to object 2. It
    // now points at 12 where the byte 0x09 means true, so the data's bytes serve two objects and
    // the buffer cannot simply be given away.
    insideFile[insideFile.size() - 32 - 1] = 12;
    // {"k": <data at 18-20>, "k": 5, "m": the same data}: the repeated key replaces the entry that
    // took the buffer before the second reference sends the read back to the whole file.
    Data repeatedKeyFile = Handmade{
        .objects = {
            {0xD3, 0x01, 0x01, 0x04, 0x02, 0x03, 0x02},
            {0x51, 'k'},
            {0x43, 'a', 'b', 'c'},
            {0x10, 0x05},
            {0x51, 'm'}}}.build();
    // The data is the top object.
    Data topFile = Handmade{.objects = {{0x43, 'a', 'b', 'c'}}}.build();
    Data xmlFile = *plist::write(flat, plist::Format::XML);

    // Moved means a data value in the result uses the caller's buffer itself. Copied means the
    // value is equal but lies in other memory. Failed means the range does not fit in the file.
    enum Outcome { Moved, Copied, Failed };
    struct Case {
        const char *name;
        const Data &file;
        size_t at;
        size_t size;
        Outcome outcome;
    } cases[] = {
        {"large data value", flatFile, blobAt, blobSize, Moved},
        {"data nested in arrays and dictionaries", nestedFile, nestedPieces[0].first, nestedPieces[0].second,
         Moved},
        {"data of a hand-made dictionary", dictionaryFile, 14, 3, Moved},
        {"data as the top object", topFile, 9, 3, Moved},
        {"text", flatFile, textAt, textSize, Copied},
        {"part of a data value", flatFile, blobAt + 1, blobSize - 2, Copied},
        {"data value and the next byte", flatFile, blobAt, blobSize + 1, Copied},
        {"data value and its marker", flatFile, blobAt - 3, blobSize + 3, Copied},
        {"offset table and trailer", flatFile, flatFile.size() - 40, 40, Copied},
        {"trailer", flatFile, flatFile.size() - 32, 32, Copied},
        {"header", flatFile, 0, 16, Copied},
        {"dictionary references", dictionaryFile, 9, 2, Copied},
        {"one data object referenced twice", twiceFile, 12, 3, Copied},
        {"an offset pointing inside the data", insideFile, 12, 3, Copied},
        {"a repeated key over the data", repeatedKeyFile, 18, 3, Copied},
        {"XML", xmlFile, 100, 50, Copied},
        {"empty", flatFile, blobAt, 0, Copied},
        {"past the end", flatFile, flatFile.size() - 2, 5, Failed},
        {"beyond the end", flatFile, flatFile.size() + 1, 1, Failed},
    };
    // The held range is overwritten in the file, so a reader that looks there instead of in the
    // held bytes gets wrong data. Two fill values are used because one could match what was there:
    // the trailer, for example, begins with zeros.
    for (uint8_t gapFill : {uint8_t{0xFF}, uint8_t{0x00}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", gap filled with " + std::to_string(gapFill));
            Data body = c.file;
            // Where the range runs past the end of the file, the bytes that have no source keep
            // 0xEE. In "past the end" that is three of the five.
            Data held(c.size, 0xEE);
            for (size_t i = 0; i < c.size && c.at + i < body.size(); ++i) {
                held[i] = body[c.at + i];
                body[c.at + i] = gapFill;
            }
            // Taken before the call, because held gives up its buffer there.
            const uint8_t *buffer = held.data();
            auto value = plist::readValueHolding(body, {.at = c.at, .bytes = std::move(held)});
            if (c.outcome == Failed) {
                ASSERT_FALSE(value.ok());
                EXPECT_EQ(value.error().code(), platform::kPropertyListReadCorruptError);
                continue;
            }
            ASSERT_TRUE(value.ok()) << value.error().description();
            // The expected value comes from the intact file, so the gap must make no difference to
            // the result.
            EXPECT_EQ(*value, *plist::readValue(c.file));
            // An empty range has no buffer to look for, and the address of an empty vector means
            // nothing.
            if (c.size > 0) {
                EXPECT_EQ(holdsBuffer(*value, buffer), c.outcome == Moved);
            }
        }
    }
}

// A hostile file gives the same error with part of it held as when read whole.
TEST(PlistBinary, HeldBytesKeepTheReadersErrors) {
    Handmade hugeCount{
        .objects = {{0xA1, 0x01}, {0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
    Handmade badRef{.objects = {{0xA2, 0x01, 0x05}, {0x43, 'a', 'b', 'c'}}};
    // Position 9 covers references and the start of the data object in both files. Position 12
    // covers the first bytes of the false count in one. In the other it covers exactly the three
    // data bytes, which could have been moved if reference 5 were not out of range.
    for (const Data &file : {hugeCount.build(), badRef.build()}) {
        for (size_t at : {size_t{9}, size_t{12}}) {
            Data body = file;
            Data held(body.begin() + static_cast<ptrdiff_t>(at),
                      body.begin() + static_cast<ptrdiff_t>(at) + 3);
            std::fill_n(body.begin() + static_cast<ptrdiff_t>(at), 3, 0xFF);
            auto value = plist::readValueHolding(body, {.at = at, .bytes = held});
            ASSERT_FALSE(value.ok());
            // The messages are compared in full and not just the codes, so holding bytes must not
            // change which check fails first.
            EXPECT_EQ(value.error().localizedDescription(),
                      plist::readValue(file).error().localizedDescription());
        }
    }
}

TEST(PlistBinary, NullCannotBeWritten) {
    // The null sits inside an array, so it has to be found while walking the value and must fail
    // the whole write.
    auto data = plist::write(Value::array({Value::null()}), plist::Format::Binary);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().code(), platform::kPropertyListWriteInvalidError);
    EXPECT_FALSE(plist::write(Value("\xFF"), plist::Format::Binary).ok());
}

} // namespace
