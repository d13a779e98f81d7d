// Base64 of trace images of 1, 10 and 100 MiB: the capturer's encoder and the readers' decoder in
// memory against coreutils `base64` and `base64 -d` (whole commands, file to file). Both outputs
// are checked against each other. Best of 3 each.
#include "../bench_timing.h"
#include "bench_files.h"

#include <Faultscribe/ktrace_image.h>

#include <foundation/base64.h>

#include <cstring>
#include <random>

// Each size goes through our encoder and decoder first; the text that passes the round trip is
// then both the reference for coreutils' encoding and the input of its decoding. A mismatch
// anywhere ends the program before the ratio is printed.
int main() {
    bench::Scratch scratch;
    double ours = 0, theirs = 0;
    std::string details;
    std::mt19937_64 random(7);
    for (size_t mib : {1, 10, 100}) {
        std::vector<uint8_t> image(mib << 20);
        // 1 MiB is 1,048,576 bytes and every size here is a multiple of 8, so the 8-byte words
        // fill the image to its last byte.
        for (size_t i = 0; i + 8 <= image.size(); i += 8) {
            uint64_t word = random();
            std::memcpy(image.data() + i, &word, 8);
        }
        std::string text;
        std::vector<uint8_t> decoded(image.size());
        double encode = bench::bestSecondsOf(3, [&] { text = platform::base64Encode(image); });
        double decode = bench::bestSecondsOf(3, [&] {
            auto r = Faultscribe::decodeTraceBase64(text, decoded.data(), decoded.size());
            if (r.length != image.size())
                std::abort();
        });
        if (decoded != image)
            std::abort();
        scratch.write("image", image.data(), image.size());
        scratch.write("text", text.data(), text.size());
        // With -w 0 the command writes one unbroken line with no newline at the end, which the
        // byte-for-byte cmp against our text needs.
        double coreEncode = bench::bestSecondsOf(3, [&] {
            bench::run("base64 -w 0 '" + scratch.path("image") + "' > '" + scratch.path("out") + "'");
        });
        bench::run("cmp -s '" + scratch.path("text") + "' '" + scratch.path("out") + "'");
        double coreDecode = bench::bestSecondsOf(3, [&] {
            bench::run("base64 -d '" + scratch.path("text") + "' > '" + scratch.path("raw") + "'");
        });
        bench::run("cmp -s '" + scratch.path("image") + "' '" + scratch.path("raw") + "'");
        // The times of all sizes add up, so the ratio is one of total times, not a mean of ratios;
        // above 1 means ours took less.
        ours += encode + decode;
        theirs += coreEncode + coreDecode;
        char line[200];
        std::snprintf(line, sizeof line, "%s%zu MiB: encode %.1f ms vs %.1f ms, decode %.1f ms vs %.1f ms",
                      details.empty() ? "" : "; ", mib, encode * 1e3, coreEncode * 1e3, decode * 1e3,
                      coreDecode * 1e3);
        details += line;
    }
    std::printf("bench ktrace_base64: ratio %.2f (%s)\n", theirs / ours, details.c_str());
    return 0;
}
