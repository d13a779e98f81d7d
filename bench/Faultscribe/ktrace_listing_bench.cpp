// The listing of a trace image of 1,000,000 events with 2,000 codes against a Python script
// (struct.iter_unpack, the same line format) on the same image and codes file. The outputs must
// agree line for line on the events' part (the script leaves out page headers and thread tables).
#include "../bench_timing.h"
#include "bench_files.h"

#include <Faultscribe/ktrace_image.h>
#include <Faultscribe/ktrace_listing.h>

#include <cstring>
#include <random>

namespace {

// The events start on the page after the header and thread table: with no threads used is 20, so
// start is 20 + 4076 = 4096. Each record is 32 bytes, and a partial one at the end is dropped. The
// stamp holds ticks in its low 56 bits and the number printed after the thread in its top byte.
// Times count from the first event, so ticks of 100 and then 148 print as 0.0 and 2.0. Codes are
// looked up without their two low bits, and an unknown one prints in hex.
const char *kScript = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
codes = {}
for line in open(sys.argv[2]):
    parts = line.split(None, 1)
    if len(parts) == 2:
        codes[int(parts[0], 16)] = parts[1].rstrip('\n')[:79]
n = struct.unpack_from('<I', data, 4)[0]
used = 20 + 28 * n
start = used + (4096 - (used & 0xFFC))
end = start + (len(data) - start) // 32 * 32
out = []
first = None
prev = 0.0
div = 24.0
for i, (stamp, a1, a2, a3, a4, thread, debugid) in enumerate(struct.iter_unpack('<Q4III', data[start:end])):
    ticks = stamp & 0x00FFFFFFFFFFFFFF
    if first is None:
        first = ticks
    a = (ticks - first) / div
    delta = a if prev == 0.0 else a - prev
    prev = a
    base = debugid & ~3
    name = codes.get(base)
    head = '%d %13.1f %10.1f             ' % (i, a, delta)
    head += ('%-28.28s  ' % name) if name is not None else ('%-28x  ' % base)
    out.append(head + '%-8x       %-8x       %-8x       %-8x            %-8x   %-2d  %s\n' % (a1, a2, a3, a4, thread, stamp >> 56, ''))
sys.stdout.write(''.join(out))
)PY";

} // namespace

int main() {
    bench::Scratch scratch;
    std::mt19937 random(11);
    std::string codesText;
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < 2000; ++i) {
        // The script looks codes up with the two low bits cleared, so these have to be multiples
        // of 4 to be found. The last one, 0x0101f3c0, stays below the 0x0b000000 used further down
        // as a code without a name.
        uint32_t code = (0x01000000u + i * 0x40u) & ~3u;
        codes.push_back(code);
        char line[64];
        std::snprintf(line, sizeof line, "0x%08x\tEVENT_%u\n", code, i);
        codesText += line;
    }
    const size_t events = 1000000;
    size_t at = Faultscribe::traceEventsOffset(0);
    std::vector<uint8_t> image(at + events * Faultscribe::kTraceEventSize);
    // The second word is the thread count, 0 here to match the offset asked for above; the bytes
    // between the header and the first event stay zero.
    uint32_t header[2] = {Faultscribe::kTraceImageVersion, 0};
    std::memcpy(image.data(), header, sizeof header);
    uint64_t ticks = 0;
    for (size_t i = 0; i < events; ++i, at += Faultscribe::kTraceEventSize) {
        // Steps of 1 to 500 keep the ticks rising, and a million of them reach at most
        // 500,000,000, far below the 56 bits left under the top byte.
        ticks += 1 + random() % 500;
        uint64_t stamp = ticks | (uint64_t{random() % 8} << 56);
        // Events without call marks, so every line has the same shape in both listings.
        uint32_t words[6] = {static_cast<uint32_t>(random()),
                             static_cast<uint32_t>(random()),
                             static_cast<uint32_t>(random() % 1000),
                             0,
                             0x100u + static_cast<uint32_t>(random() % 64),
                             random() % 5 ? codes[random() % codes.size()] : 0x0b000000u};
        // The words follow the 8-byte stamp in the order the script unpacks them: four arguments,
        // thread, code. About one event in five carries the unnamed code, so the hex branch runs
        // too.
        std::memcpy(image.data() + at, &stamp, 8);
        std::memcpy(image.data() + at + 8, words, sizeof words);
    }
    scratch.write("image", image.data(), image.size());
    scratch.write("codes", codesText.data(), codesText.size());
    scratch.write("list.py", kScript, std::strlen(kScript));
    auto table = Faultscribe::TraceCodes::parse(codesText);
    Faultscribe::ListingOptions options;
    std::string listing;
    double ours = bench::bestSecondsOf(
        3, [&] { listing = Faultscribe::listTraceImage(image.data(), image.size(), table, options); });
    double python = bench::bestSecondsOf(1, [&] {
        bench::run("python3 '" + scratch.path("list.py") + "' '" + scratch.path("image") + "' '" +
                   scratch.path("codes") + "' > '" + scratch.path("python.out") + "'");
    });
    // The same lines, once the page headers are left out.
    std::string lines;
    lines.reserve(listing.size());
    for (size_t from = 0; from < listing.size();) {
        size_t end = listing.find('\n', from);
        std::string_view line(listing.data() + from, end - from);
        // Event lines begin with their index, unpadded, so a leading digit tells them from the
        // rest.
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            lines.append(line).push_back('\n');
        from = end + 1;
    }
    scratch.write("ours.out", lines.data(), lines.size());
    bench::run("cmp -s '" + scratch.path("ours.out") + "' '" + scratch.path("python.out") + "'");
    std::printf(
        "bench ktrace_listing: ratio %.2f (1,000,000 events, 2,000 codes: ours %.0f ms, Python %.0f ms)\n",
        python / ours, ours * 1e3, python * 1e3);
    return 0;
}
