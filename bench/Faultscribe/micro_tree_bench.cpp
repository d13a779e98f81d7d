// The call tree of 100,000 micro-snapshot samples of 64 frames against `LC_ALL=C sort | uniq -c`
// over the same stacks written one per line (the counting a tree does, without its shape). The
// stacks come from a few hundred code paths that share their outer frames. Best of 3 each.
#include "../bench_timing.h"
#include "bench_files.h"

#include <Faultscribe/micro_snapshot.h>

#include <kernel/micro_snapshot.h>

#include <random>

int main() {
    bench::Scratch scratch;
    std::mt19937 random(5);
    const int samples = 100000, frames = 64;
    // Paths: a common outer half, then one of 16 middles, then one of 32 inner parts.
    std::vector<uint64_t> outer(frames / 2);
    for (auto &f : outer)
        f = 0x100000 + random() % 0x10000;
    std::vector<std::vector<uint64_t>> middles(16, std::vector<uint64_t>(frames / 4)),
        inners(32, std::vector<uint64_t>(frames / 4));
    for (auto *set : {&middles, &inners})
        for (auto &part : *set)
            for (auto &f : part)
                f = 0x100000 + random() % 0x10000;
    kernel::micro::MicroSnapshotBuilder builder;
    std::string lines;
    for (int s = 0; s < samples; ++s) {
        kernel::micro::MicroThread thread;
        const auto &middle = middles[random() % middles.size()];
        const auto &inner = inners[random() % inners.size()];
        // Innermost first.
        thread.userFrames.insert(thread.userFrames.end(), inner.begin(), inner.end());
        thread.userFrames.insert(thread.userFrames.end(), middle.begin(), middle.end());
        thread.userFrames.insert(thread.userFrames.end(), outer.begin(), outer.end());
        if (s % 100 == 0)
            builder.sample(static_cast<uint64_t>(s)).task(300, "App");
        builder.thread(thread);
        char hex[24];
        for (auto f = thread.userFrames.rbegin(); f != thread.userFrames.rend(); ++f) {
            std::snprintf(hex, sizeof hex, "%llx ", static_cast<unsigned long long>(*f));
            lines += hex;
        }
        lines += "\n";
    }
    scratch.write("stacks", lines.data(), lines.size());
    const auto &bytes = builder.bytes();
    std::string text;
    double ours = bench::bestSecondsOf(
        3, [&] { text = Faultscribe::describeMicroSnapshot(bytes.data(), bytes.size(), 300, 1, true, {}); });
    if (text.find("Microfrostframes: 100000 ") != 0)
        std::abort();
    double theirs = bench::bestSecondsOf(3, [&] {
        bench::run("LC_ALL=C sort '" + scratch.path("stacks") + "' | uniq -c > '" + scratch.path("counts") +
                   "'");
    });
    std::printf(
        "bench micro_tree: ratio %.2f (100,000 samples x 64 frames: tree %.1f ms, sort | uniq -c %.1f ms)\n",
        theirs / ours, ours * 1e3, theirs * 1e3);
    return 0;
}
