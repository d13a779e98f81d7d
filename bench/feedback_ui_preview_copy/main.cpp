// bench_feedback_ui_preview_copy: a generated 512 MiB log (text lines, fixed seed) is copied to its
// preview's ".txt" copy in the temporary folder, and by `cp` to a fresh name beside it. Both on a
// warm cache, each copy removed before the next run; the median of five runs each. The ratio is the
// baseline's time / ours (higher is better).
#include "../bench_timing.h"

#include "editor/PLRBugFormAttachmentPreview.h"

#include <foundation/device_root.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::seconds;

constexpr size_t kLogBytes = size_t{512} << 20;
constexpr int kRuns = 5;

void writeLog(const fs::path &path) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(20261227);
    const char *words[] = {"kernel", "wifi", "assoc", "timeout", "retry", "link up", "sleep", "wake"};
    std::string chunk;
    size_t written = 0;
    while (written < kLogBytes) {
        chunk.clear();
        while (chunk.size() < (1 << 20)) {
            chunk += "2026-12-27 10:00:" + std::to_string(random() % 60) + " ";
            for (int w = 0; w < 6; ++w)
                chunk += std::string(words[random() % 8]) + " ";
            chunk += "\n";
        }
        size_t n = std::min(chunk.size(), kLogBytes - written);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

} // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("preview-copy-bench-" + std::to_string(::getpid()));
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    (void)platform::device::prepareLayout();
    const std::string log = "/private/var/mobile/Library/Plumora/Gathered/system.log";
    writeLog(root.string() + log);
    auto source = platform::URL::fileURL(log);
    std::string hostLog = root.string() + log;
    std::string cpTarget = hostLog + ".cp";
    std::string cpCommand = "cp '" + hostLog + "' '" + cpTarget + "'";

    auto copy = PLRBugFormAttachmentPreview::textFileForURL(source); // warm the cache with each
    if (std::system(cpCommand.c_str()) != 0)
        return 1;
    std::vector<double> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        PLRBugFormAttachmentPreview::removeTextFile(copy);
        auto start = std::chrono::steady_clock::now();
        copy = PLRBugFormAttachmentPreview::textFileForURL(source);
        ours.push_back(seconds(start));
        fs::remove(cpTarget);
        start = std::chrono::steady_clock::now();
        if (std::system(cpCommand.c_str()) != 0)
            return 1;
        theirs.push_back(seconds(start));
    }
    uintmax_t copied = fs::file_size(root.string() + *copy.filePath());
    if (copied != kLogBytes) {
        std::fprintf(stderr, "bench feedback_ui_preview_copy: copied %ju of %zu bytes\n", copied, kLogBytes);
        return 1;
    }
    double ourTime = median(ours), cpTime = median(theirs);
    std::printf("bench feedback_ui_preview_copy: ratio %.2f (ours %.3f s, cp %.3f s, %zu MiB to %s)\n",
                cpTime / ourTime, ourTime, cpTime, kLogBytes >> 20, copy.lastPathComponent().c_str());
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
