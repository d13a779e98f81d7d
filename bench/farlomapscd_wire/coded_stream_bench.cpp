// Our writer and reader against libprotobuf's coded streams on the same fields: varints of every
// length, doubles, length-delimited runs, then a read that skips every other field.
#include "benches.h"

#include "../bench_timing.h"

#include <protobuf/reader.h>
#include <protobuf/writer.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace wire_bench {

namespace {

// One field of the synthetic stream. The bytes kind ignores value and writes kRun instead; the
// double kind converts value to floating point first.
struct Item {
    int kind; // 0 varint, 1 double, 2 bytes
    uint64_t value;
};

// The fixed seed gives the same 200,000 fields on each call. Shifting a 64-bit draw right by 0 to
// 63 spreads the magnitudes: a shift of 60 leaves at most 4 bits, a one-byte varint, while a shift
// of 0 can need the full ten bytes.
std::vector<Item> items() {
    std::mt19937_64 random(7);
    std::vector<Item> list(200000);
    for (Item &item : list)
        item = {static_cast<int>(random() % 3), random() >> (random() % 64)};
    return list;
}

// At 48 bytes the length prefix fits in one varint byte, so a bytes field takes 1 + 1 + 48 = 50
// bytes, the largest of the three kinds.
const std::string kRun(48, 'r');

// Field numbers 1, 2 and 3 have to match the tags built by hand in writeTheirs, or the size and
// sum comparison in codedStream fails.
size_t writeOurs(const std::vector<Item> &list, std::vector<uint8_t> &buffer) {
    protobuf::ProtoWriter writer(buffer.data(), buffer.size());
    for (const Item &item : list) {
        if (item.kind == 0)
            writer.writeVarintField(1, item.value);
        else if (item.kind == 1)
            writer.writeDoubleField(2, static_cast<double>(item.value));
        else
            writer.writeStringField(3, kRun);
    }
    return writer.written();
}

size_t writeTheirs(const std::vector<Item> &list, std::vector<uint8_t> &buffer) {
    google::protobuf::io::ArrayOutputStream stream(buffer.data(), static_cast<int>(buffer.size()));
    google::protobuf::io::CodedOutputStream coded(&stream);
    for (const Item &item : list) {
        if (item.kind == 0) {
            // A tag is the field number shifted left by three, with the wire type in the low bits:
            // 1 << 3 is 8, a varint field. The double's tag is 17 (type 1, eight bytes) and the
            // run's is 26 (type 2, length-delimited).
            coded.WriteTag(1 << 3);
            coded.WriteVarint64(item.value);
        } else if (item.kind == 1) {
            coded.WriteTag(2 << 3 | 1);
            coded.WriteLittleEndian64(std::bit_cast<uint64_t>(static_cast<double>(item.value)));
        } else {
            coded.WriteTag(3 << 3 | 2);
            coded.WriteVarint32(static_cast<uint32_t>(kRun.size()));
            coded.WriteRaw(kRun.data(), static_cast<int>(kRun.size()));
        }
    }
    return static_cast<size_t>(coded.ByteCount());
}

// Walks the stream by tag and folds each decoded field into a sum. The sum serves twice:
// codedStream compares it with the one from readTheirs, and it gives the timed loop a result to
// keep.
uint64_t readOurs(const std::vector<uint8_t> &buffer, size_t size) {
    protobuf::ProtoReader reader({buffer.data(), size});
    uint64_t sum = 0;
    bool skip = false;
    while (!reader.atEnd()) {
        uint32_t tag = 0;
        reader.readTag(tag);
        // Flipped before the test, so the first, third and fifth fields are skipped and the second
        // and fourth are decoded. readTheirs has to flip at the same point to add up the same
        // fields.
        skip = !skip;
        if (skip) {
            reader.skipField(tag);
            continue;
        }
        // The low three bits of the tag are the wire type. With the three kinds written here, only
        // length-delimited runs reach the default case.
        switch (tag & 7) {
        case 0: {
            uint64_t v = 0;
            reader.readVarint64(v);
            sum += v;
            break;
        }
        case 1: {
            double d = 0;
            reader.readDouble(d);
            sum += static_cast<uint64_t>(d);
            break;
        }
        default: {
            std::span<const uint8_t> run;
            reader.readLengthDelimited(run);
            // Only the length counts towards the sum, which is why readTheirs can pass over the
            // same bytes with Skip and still arrive at the same total.
            sum += run.size();
        }
        }
    }
    return sum;
}

uint64_t readTheirs(const std::vector<uint8_t> &buffer, size_t size) {
    google::protobuf::io::CodedInputStream coded(buffer.data(), static_cast<int>(size));
    uint64_t sum = 0;
    bool skip = false;
    // ReadTag returns 0 at the end of the input, and 0 is not a valid tag, so it doubles as the
    // end condition.
    for (uint32_t tag = coded.ReadTag(); tag != 0; tag = coded.ReadTag()) {
        skip = !skip;
        if (skip) {
            google::protobuf::internal::WireFormatLite::SkipField(&coded, tag);
            continue;
        }
        switch (tag & 7) {
        case 0: {
            uint64_t v = 0;
            coded.ReadVarint64(&v);
            sum += v;
            break;
        }
        case 1: {
            uint64_t bits = 0;
            coded.ReadLittleEndian64(&bits);
            sum += static_cast<uint64_t>(std::bit_cast<double>(bits));
            break;
        }
        default: {
            uint32_t length = 0;
            coded.ReadVarint32(&length);
            coded.Skip(static_cast<int>(length));
            sum += length;
        }
        }
    }
    return sum;
}

} // namespace

// Checks that both sides agree before timing anything, then times a full write plus read for each.
// A ratio above 1 means ours took less time.
void codedStream() {
    const std::vector<Item> list = items();
    // 64 bytes per item leaves room for the worst case of 50, so neither writer can run out of
    // buffer.
    std::vector<uint8_t> ours(list.size() * 64), theirs(list.size() * 64);
    size_t oursSize = writeOurs(list, ours);
    size_t theirsSize = writeTheirs(list, theirs);
    // Equal sizes and equal sums are the test here; the bytes themselves are not compared, and
    // skipped fields count only through the size.
    if (oursSize != theirsSize || readOurs(ours, oursSize) != readTheirs(theirs, theirsSize)) {
        std::printf("bench fl_coded_stream: the two streams differ\n");
        return;
    }
    // Writing the sums to a volatile keeps the optimizer from dropping the reads as unused work.
    volatile uint64_t sink = 0;
    const double oursSeconds = bench::bestSecondsOf(15, [&] {
        writeOurs(list, ours);
        // The size from the first write still holds, because each pass writes the same list into
        // the same buffer.
        sink = sink + readOurs(ours, oursSize);
    });
    const double theirsSeconds = bench::bestSecondsOf(15, [&] {
        writeTheirs(list, theirs);
        sink = sink + readTheirs(theirs, theirsSize);
    });
    // Doubled because each pass writes the stream once and reads it once. The two sizes were found
    // equal above, so one figure serves both sides.
    const double megabytes = 2.0 * static_cast<double>(oursSize) / 1e6;
    std::printf("bench fl_coded_stream: ratio %.2f (ours %.0f MB/s, libprotobuf %.0f MB/s)\n",
                theirsSeconds / oursSeconds, megabytes / oursSeconds, megabytes / theirsSeconds);
}

} // namespace wire_bench
