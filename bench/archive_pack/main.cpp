// Packs a generated 200 MiB folder (1,000 small text logs, MiB-sized binaries, two large random
// blobs, two levels of subfolders; fixed seed) into the submission archive, and the same folder with
// `tar -czf`, both on a warm cache; the median of three runs each. Peak memory is read before and
// after our runs, to show the packing streams instead of holding files. Growth: our packing of a
// folder holding the same files ten times over (hard links, so the input costs no disk and reads
// from the same warm cache).
#include "../bench_timing.h"

#include <PlumoraData/attachment_collector.h>

#include <foundation/device_root.h>
#include <foundation/url.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// About 200 MiB: text that compresses like logs do, binaries that compress a little, blobs that do not.
size_t generate(const fs::path &folder) {
    std::mt19937_64 random(20261227);
    size_t total = 0;
    const char *words[] = {"kernel", "wifi",    "assoc", "timeout", "retry",
                           "0x1f",   "link up", "sleep", "wake",    "dropped"};
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        size_t lines = 200 + random() % 400;
        for (size_t l = 0; l < lines; ++l) {
            text += "2026-12-27 10:" + std::to_string(l % 60) + ":" + std::to_string(random() % 60) + " ";
            for (int w = 0; w < 8; ++w)
                text += std::string(words[random() % 10]) + " ";
            text += std::to_string(random()) + "\n";
        }
        total += text.size();
        writeFile(folder / ("logs" + std::to_string(i % 10)) / ("level" + std::to_string(i % 3)) /
                      ("log" + std::to_string(i) + ".txt"),
                  text);
    }
    for (int i = 0; i < 40; ++i) {
        std::string binary(1 << 20, '\0');
        for (size_t b = 0; b < binary.size(); b += 8) {
            uint64_t v = random() & 0x00ff00ff00ff00ffULL; // half the bytes zero: compresses some
            std::memcpy(binary.data() + b, &v, 8);
        }
        total += binary.size();
        writeFile(folder / "binaries" / ("dump" + std::to_string(i) + ".bin"), binary);
    }
    size_t rest = total < (200u << 20) ? (200u << 20) - total : (8u << 20);
    for (int i = 0; i < 2; ++i) {
        std::string blob(rest / 2, '\0');
        for (size_t b = 0; b + 8 <= blob.size(); b += 8) {
            uint64_t v = random();
            std::memcpy(blob.data() + b, &v, 8);
        }
        total += blob.size();
        writeFile(folder / ("blob" + std::to_string(i) + ".raw"), blob);
    }
    return total;
}

// `folder` again under `into`, ten times, as hard links.
void linkTenTimes(const fs::path &folder, const fs::path &into) {
    for (int copy = 0; copy < 10; ++copy)
        for (const auto &item : fs::recursive_directory_iterator(folder)) {
            const fs::path target =
                into / ("copy" + std::to_string(copy)) / fs::relative(item.path(), folder);
            if (item.is_directory())
                fs::create_directories(target);
            else
                fs::create_hard_link(item.path(), target);
        }
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("archive-pack-bench-" + std::to_string(::getpid()));
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    (void)platform::device::prepareLayout();
    const std::string plumora = "/private/var/mobile/Library/Plumora";
    const std::string submission = plumora + "/2026-12-27-10000000";
    size_t bytes = generate(root.string() + submission);
    auto destination = platform::URL::fileURL(plumora, true);

    // Warm the cache once with each.
    std::string tarTarget = (root / "tar.tar.gz").string();
    std::string tarCommand = "tar -czf '" + tarTarget + "' -C '" + root.string() + submission + "' .";
    (void)!std::system(tarCommand.c_str());
    (void)PLRAttachmentCollector::copyPath(platform::URL::fileURL(submission, true), destination, true,
                                           std::nullopt);

    // Our packing in seconds, and the archive's size.
    auto pack = [&](const std::string &folder, size_t &archiveSize) -> std::optional<double> {
        auto start = std::chrono::steady_clock::now();
        auto url = PLRAttachmentCollector::copyPath(platform::URL::fileURL(folder, true), destination, true,
                                                    platform::Value::dictionary({{"feedback_id", 4711}}));
        double seconds = bench::seconds(start);
        if (!url.ok()) {
            std::fprintf(stderr, "bench archive_pack: %s\n", url.error().localizedDescription().c_str());
            return std::nullopt;
        }
        archiveSize = fs::file_size(root.string() + *url->filePath());
        fs::remove(root.string() + *url->filePath());
        return seconds;
    };

    long before = peakKiB();
    std::vector<double> ours, theirs;
    size_t archiveSize = 0;
    for (int run = 0; run < 3; ++run) {
        auto seconds = pack(submission, archiveSize);
        if (!seconds)
            return 1;
        ours.push_back(*seconds);

        auto start = std::chrono::steady_clock::now();
        if (std::system(tarCommand.c_str()) != 0)
            return 1;
        theirs.push_back(bench::seconds(start));
    }
    long after = peakKiB();
    const std::string tenfold = plumora + "/2026-12-27-10000001";
    linkTenTimes(root.string() + submission, root.string() + tenfold);
    size_t tenfoldSize = 0;
    auto tenfoldSeconds = pack(tenfold, tenfoldSize);
    if (!tenfoldSeconds)
        return 1;
    double ourTime = bench::median(ours), tarTime = bench::median(theirs);
    const double tarSize = static_cast<double>(fs::file_size(tarTarget));
    std::printf("bench archive_pack: ratio %.2f (ours %.2f s, tar -czf %.2f s, %.0f MiB in, %.1f MiB out, "
                "%+.2f %% against tar's %.1f MiB; peak memory %ld KiB before our runs, %ld KiB after; "
                "10\u00d7: %.2f s), growth %.1f\u00d7 for 10\u00d7 work\n",
                tarTime / ourTime, ourTime, tarTime, static_cast<double>(bytes) / (1 << 20),
                static_cast<double>(archiveSize) / (1 << 20),
                100.0 * (static_cast<double>(archiveSize) / tarSize - 1), tarSize / (1 << 20), before, after,
                *tenfoldSeconds, *tenfoldSeconds / ourTime);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
