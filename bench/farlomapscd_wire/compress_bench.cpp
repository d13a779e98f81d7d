// Map resources through the argument operations against direct zlib and bzip2 calls on the same
// bytes: compress, then expand.
#include "benches.h"

#include "../bench_timing.h"

#include <FLMessages/extras.h>
#include <FLMessages/names.h>

#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>

namespace wire_bench {

namespace {

// Text-like bytes that compress as map resources do.
std::vector<uint8_t> resource(size_t size, std::mt19937_64 &random) {
    static const char *kWords[] = {"road", "river", "label",   "style", "zoom",
                                   "tile", "0.75",  "#a0c8f0", "{",     "}"};
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    // The last word may run past the requested size, so the resize below cuts the tail. The exact
    // length matters, as compression() compares round-trip results with it.
    while (bytes.size() < size) {
        // The modulus has to equal the number of entries in kWords.
        const char *word = kWords[random() % 10];
        bytes.insert(bytes.end(), word, word + std::char_traits<char>::length(word));
        bytes.push_back(' ');
    }
    bytes.resize(size);
    return bytes;
}

size_t ours(const fl::FLArgument &argument, int32_t type) {
    auto compressed = fl::compressedArgument(argument, type);
    // The second argument is 16 MiB, four times the largest resource compression() passes in.
    auto expanded = fl::uncompressedArgument(*compressed, 16u << 20);
    return expanded->dataValue()->size();
}

// The same round trip with plain library calls. It returns the expanded length, which the caller
// compares with the input size.
size_t direct(const std::vector<uint8_t> &bytes, int32_t type) {
    // Room for incompressible input: bzip2 asks for 1% plus 600 bytes over the source, and zlib's
    // bound is smaller. For 65,536 bytes that is 65,536 + 655 + 600 = 66,791.
    std::vector<uint8_t> packed(bytes.size() + bytes.size() / 100 + 600);
    std::vector<uint8_t> out(bytes.size());
    if (type == fl::ZLIB) {
        // Both libraries use the length argument in two directions: buffer capacity going in,
        // bytes produced coming out. The compressed length therefore feeds straight into the
        // expansion.
        uLongf length = packed.size();
        compress2(packed.data(), &length, bytes.data(), bytes.size(), Z_DEFAULT_COMPRESSION);
        uLongf outLength = out.size();
        uncompress(out.data(), &outLength, packed.data(), length);
        return outLength;
    }
    unsigned length = static_cast<unsigned>(packed.size());
    // The bzip2 interface takes a non-const source pointer although it only reads from it, hence
    // the const_cast. Block size 9 is its largest, 900 kB.
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(packed.data()), &length,
                             reinterpret_cast<char *>(const_cast<uint8_t *>(bytes.data())),
                             static_cast<unsigned>(bytes.size()), 9, 0, 0);
    unsigned outLength = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(out.data()), &outLength,
                               reinterpret_cast<char *>(packed.data()), length, 0, 0);
    return outLength;
}

} // namespace

// Adds up the times over three sizes and two formats before dividing, so the 4 MiB resource weighs
// far more in the ratio than the small ones.
void compression() {
    std::mt19937_64 random(5);
    double oursTotal = 0, directTotal = 0, megabytes = 0;
    for (size_t size : {size_t{64} << 10, size_t{512} << 10, size_t{4} << 20}) {
        const std::vector<uint8_t> bytes = resource(size, random);
        fl::FLArgument argument;
        argument.setTag(fl::DATA);
        argument.setDataValue(bytes);
        for (int32_t type : {fl::ZLIB, fl::BZIP2}) {
            // An untimed round trip on each side comes first; a wrong length ends the bench
            // without a ratio.
            if (ours(argument, type) != size || direct(bytes, type) != size) {
                std::printf("bench fl_compress: a round trip lost bytes\n");
                return;
            }
            // The 4 MiB resource gets two runs, the 64 KiB and 512 KiB ones five, which limits the
            // total time.
            const int runs = size > (1u << 20) ? 2 : 5;
            oursTotal += bench::bestSecondsOf(runs, [&] { ours(argument, type); });
            directTotal += bench::bestSecondsOf(runs, [&] { direct(bytes, type); });
            // Counts the uncompressed size once per format, although each timed run both
            // compresses and expands it.
            megabytes += static_cast<double>(size) / 1e6;
        }
    }
    std::printf("bench fl_compress: ratio %.2f (ours %.1f MB/s, direct %.1f MB/s)\n", directTotal / oursTotal,
                megabytes / oursTotal, megabytes / directTotal);
}

} // namespace wire_bench
