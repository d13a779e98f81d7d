// Helmkit's gzip at level 3 of a generated 256 MiB log against `gzip -3 -c` on the same file, in the
// same run. Both read from the page cache (the file is read once before timing) and write to
// /dev/null; each side takes its best of three runs. Our member must read back as the file
// (`gzip -dc` compared with `cmp`).
#include "../bench_timing.h"

#include <Helmkit/gzip.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// Generates a log of exactly 256 MiB, checks that a compressed copy unpacks to the same bytes,
// then times the library against the gzip command. The checked copy is written to a real file,
// whose size gives the printed percentage, while timed runs discard their output. A failure in any
// step, timed or not, suppresses the ratio and makes the program return 1.
constexpr size_t kFileSize = 256u << 20;
constexpr int kRuns = 3;

// A system log's lines: dates, senders, levels and messages with numbers, paths and identifiers.
void writeLog(const std::filesystem::path &file) {
    static const char *senders[] = {"Diagnostics", "Ferrimond", "concordeld", "stallmond", "trevad"};
    static const char *levels[] = {"Error", "Warning", "Notice", "Info", "Debug"};
    // Each text must take exactly two unsigned values, because the one snprintf call below passes
    // two whichever text is drawn.
    static const char *texts[] = {
        "[ClientStatus] > POST clientstatus bytes=%u session=%08x",
        "hang of %u ms in com.corvane.app%u, stack shot taken",
        "copied /var/mobile/Library/Logs/Faultledger/log-%u.ips (%u bytes)",
        "activity com.corvane.sync.%u progress %u/100",
        "key bag generation %u rolled, class %u",
    };
    std::mt19937 random(1);
    std::ofstream out(file, std::ios::binary);
    std::string line;
    size_t written = 0;
    for (unsigned i = 0; written < kFileSize; ++i) {
        char text[160];
        unsigned which = random() % 5;
        std::snprintf(text, sizeof text, texts[which], static_cast<unsigned>(random() % 100000),
                      static_cast<unsigned>(random()));
        char head[96];
        std::snprintf(head, sizeof head, "Jan %2u %02u:%02u:%02u %s[%u] <%s>: ", 1 + i / 86400 % 28,
                      i / 3600 % 24, i / 60 % 60, i % 60, senders[random() % 5],
                      static_cast<unsigned>(100 + random() % 900), levels[random() % 5]);
        line.assign(head).append(text).append("\n");
        // Cuts the last line short so that the file has exactly kFileSize bytes, the figure the
        // speeds and the percentage are computed from.
        size_t n = std::min(line.size(), kFileSize - written);
        out.write(line.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

bool ours(const std::filesystem::path &from, const char *to) {
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int target = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The chain stops at a failed open, so the compressor is never handed an invalid descriptor.
    // Level 3 has to match the -3 given to the command.
    bool ok = source >= 0 && target >= 0 && Helmkit::gzipFile(source, target, 3).ok();
    ::close(source);
    ::close(target);
    return ok;
}

int run(const std::string &command) { return std::system(command.c_str()); }

} // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path();
    const auto file = folder / ("bench-helmkit-gzip-" + std::to_string(::getpid()) + ".log");
    const auto member = folder / ("bench-helmkit-gzip-" + std::to_string(::getpid()) + ".log.gz");
    writeLog(file);
    // A pipeline returns the status of its last command, so cmp decides: differing or truncated
    // output gives a nonzero result. This untimed pass also reads the log once before the clock
    // starts.
    bool readBack = ours(file, member.c_str()) &&
                    run("gzip -dc '" + member.string() + "' | cmp -s - '" + file.string() + "'") == 0;
    // The call stands before readBack, so each run does its full work even after a failure, and an
    // earlier failure is kept.
    const double oursSeconds =
        bench::bestSecondsOf(kRuns, [&] { readBack = ours(file, "/dev/null") && readBack; });
    bool theirsRan = true;
    const double theirsSeconds = bench::bestSecondsOf(
        kRuns, [&] { theirsRan = run("gzip -3 -c '" + file.string() + "' > /dev/null") == 0 && theirsRan; });
    // Taken before the files are removed, as the report needs it.
    const auto ourSize = std::filesystem::file_size(member);
    std::filesystem::remove(file);
    std::filesystem::remove(member);
    if (!readBack || !theirsRan) {
        std::printf("bench helmkit_gzip: %s\n",
                    !readBack ? "our member does not read back as the file" : "gzip did not run");
        return 1;
    }
    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    // The ratio is gzip's time over ours, so above 1 means ours is faster; a quarter-size member
    // prints as 25.0%.
    std::printf("bench helmkit_gzip: ratio %.2f (ours %.0f MiB/s, gzip %.0f MiB/s, level 3, 256 MiB log, "
                "%.1f%% of its size, best of %d)\n",
                theirsSeconds / oursSeconds, mib / oursSeconds, mib / theirsSeconds,
                100.0 * static_cast<double>(ourSize) / static_cast<double>(kFileSize), kRuns);
    return 0;
}
