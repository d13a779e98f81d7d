// A power-log collection (options 1) of an archives tree of 2,000 files and 200 MB in 40 folders
// (fixed seed; the files incompressible, as compressed power logs are), against what a shell does
// for the same archive: `cp -r` of the tree into a collection area, then `find | cpio -o -H newc |
// gzip -6` of it. Both archives are listed with `gzip -dc | cpio -it` and must name the same
// entries; each side takes its best of three runs on a warm cache, its archive removed after each.
#include "../bench_timing.h"

#include <VKRLogUtilities.h>
#include <VKRLogging.h>

#include <foundation/clock.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr int kFolders = 40;
constexpr size_t kTotalBytes = 200'000'000;
constexpr int kRuns = 3;

// Files of 20 to 180 kB (100 kB on average), each in one of the month folders.
void writeTree(const fs::path &archives) {
    std::mt19937_64 random(5);
    std::string bytes;
    size_t left = kTotalBytes;
    for (int i = 0; i < kFiles; ++i) {
        size_t size = i == kFiles - 1 ? left : std::min(left, size_t{20'000} + random() % 160'000);
        left -= size;
        bytes.resize(size);
        for (size_t at = 0; at + 8 <= size; at += 8) {
            uint64_t word = random();
            std::memcpy(&bytes[at], &word, 8);
        }
        const fs::path folder = archives / ("2025-" + std::to_string(1 + i % kFolders));
        fs::create_directories(folder);
        std::ofstream(folder / ("ID_" + std::to_string(100000 + i) + ".PLSQL.gz"), std::ios::binary) << bytes;
    }
}

// The entries `gzip -dc | cpio -it` lists, sorted.
std::vector<std::string> listing(const fs::path &archive) {
    std::vector<std::string> names;
    FILE *pipe = ::popen(("gzip -dc '" + archive.string() + "' | cpio -it --quiet").c_str(), "r");
    if (!pipe)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string name(line);
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    if (::pclose(pipe) != 0)
        names.clear();
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("bench-log-archive-" + std::to_string(::getpid()));
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    const fs::path archives = root / "var/mobile/Library/BatteryLife/Archives";
    writeTree(archives);
    fs::create_directories(root / "tmp/RQT2");
    fs::permissions(root / "tmp/RQT2", fs::perms::owner_all, fs::perm_options::replace);
    platform::Clock::useVirtual(platform::Date::fromUnixSeconds(1767225600));
    Diagnostics::VKRLog().setMaximumLevel(3);

    Diagnostics::VKRLogUtilities logs;
    std::string ours;
    bool collected = true;
    const double oursSeconds = bench::bestSecondsOf(kRuns, [&] {
        if (!ours.empty())
            fs::remove(root.string() + ours);
        ours.clear();
        collected = logs.collectLogfile(&ours, Diagnostics::kVKRCollectPowerLogs) && collected;
    });

    const fs::path work = root / "shell";
    const fs::path theirs = root / "shell.cpio.gz";
    const std::string shell =
        "rm -rf '" + work.string() + "' '" + theirs.string() + "' && mkdir '" + work.string() +
        "' && cp -r '" + archives.string() + "' '" + (work / "PLArchive").string() + "' && cd '" +
        work.string() + "' && find PLArchive | cpio -o -H newc --quiet | gzip -6 > '" + theirs.string() + "'";
    bool ran = true;
    const double theirsSeconds =
        bench::bestSecondsOf(kRuns, [&] { ran = std::system(shell.c_str()) == 0 && ran; });

    const std::vector<std::string> ourEntries =
        collected ? listing(root.string() + ours) : std::vector<std::string>{};
    const std::vector<std::string> theirEntries = ran ? listing(theirs) : std::vector<std::string>{};
    const bool same = !ourEntries.empty() && ourEntries == theirEntries;
    const double ourMB = collected ? static_cast<double>(fs::file_size(root.string() + ours)) / 1e6 : 0;
    fs::remove_all(root);
    if (!same) {
        std::printf("bench log_archive: %s\n",
                    collected && ran ? "the two archives list different entries" : "a side did not run");
        return 1;
    }
    std::printf("bench log_archive: ratio %.2f (ours %.2f s, cp -r + find | cpio | gzip -6 %.2f s, %d files, "
                "%.0f MB in, %.0f MB archive, %zu entries, best of %d)\n",
                theirsSeconds / oursSeconds, oursSeconds, theirsSeconds, kFiles, kTotalBytes / 1e6, ourMB,
                ourEntries.size(), kRuns);
    return 0;
}
