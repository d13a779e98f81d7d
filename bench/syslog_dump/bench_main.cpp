// Syslog's writing out of a system log of 1,000,000 records (some with continuation lines, some lines
// of no record) against gawk(1) turning the same file into the same lines: the date of each record as
// "EEE MM/dd HH:mm:ss", "(null)" for what a line lacks. Both outputs are compared byte for byte; each
// side takes its best of three runs, writing a file of the temporary folder.
#include "../bench_timing.h"

#include <Syslog/SDQSyslogExtension.h>

#include <foundation/clock.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr int kRecords = 1000000;
constexpr int kRuns = 3;

void writeSystemLog(const std::filesystem::path &file) {
    static const char *senders[] = {"Diagnostics", "Ferrimond", "concordeld", "stallmond", "trevad"};
    static const char *levels[] = {"Error", "Warning", "Notice", "Info", "Debug"};
    static const char *months[] = {"Jan", "Feb", "Mar"};
    std::mt19937 random(3);
    std::ofstream out(file, std::ios::binary);
    char line[256];
    for (int i = 0; i < kRecords; ++i) {
        const int second = i / 20; // many records a second, as a busy log has
        if (i % 997 == 0) {
            out << "a line of no record " << i << "\n";
            continue;
        }
        std::snprintf(line, sizeof line,
                      "%s %2d %02d:%02d:%02d %s[%u] <%s>: copied /var/mobile/Library/Logs/log-%u.ips\n",
                      months[second / 86400 % 3], 1 + second / 3600 / 24 % 28, second / 3600 % 24,
                      second / 60 % 60, second % 60, senders[random() % 5],
                      static_cast<unsigned>(100 + random() % 900), levels[random() % 5],
                      static_cast<unsigned>(random() % 100000));
        out << line;
        if (i % 101 == 0)
            out << "\tits second line\n";
    }
}

// The same lines by gawk: the date cached per distinct date text, as ours is per second.
constexpr const char *kAwkProgram = R"AWK(BEGIN {
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
    for (i = 1; i <= 12; i++) month[names[i]] = i
    year = strftime("%Y", systime(), 1)
}
/^\t/ { print substr($0, 2); next }
match($0, /^([A-Z][a-z][a-z]) +([0-9]+) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) (.*)\[([0-9]+)\] <[^>]*>: (.*)$/, f) {
    stamp = substr($0, 1, 15)
    if (stamp != last) {
        last = stamp
        date = strftime("%a %m/%d %H:%M:%S", mktime(year " " month[f[1]] " " f[2] " " f[3] " " f[4] " " f[5], 1), 1)
    }
    print date " " f[6] "[" f[7] "]: " f[8]
    next
}
{ print "Thu 01/01 00:00:00 (null)[(null)]: " $0 }
)AWK";

std::string readAll(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main() {
    const auto root =
        std::filesystem::temp_directory_path() / ("bench-syslog-dump-" + std::to_string(::getpid()));
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("DEVICE_LOCALE", "en_US", 1);
    std::filesystem::create_directories(root / "private/var/log");
    std::filesystem::create_directories(root / "private/tmp");
    const auto log = root / "private/var/log/system.log";
    writeSystemLog(log);
    // The records' dates lie in the year of "now": the clock is put in that year's January.
    platform::Clock::useVirtual(platform::Date::fromUnixSeconds(1767225600 + 100 * 86400.0));
    const auto program = root / "dump.awk";
    std::ofstream(program) << kAwkProgram;

    const std::string ourFile = "/tmp/syslog.bench.log";
    bool wrote = SDQSyslogExtension::writeSystemLog(ourFile).ok();
    const auto theirFile = root / "private/tmp/gawk.log";
    const std::string awk =
        "gawk -f '" + program.string() + "' '" + log.string() + "' > '" + theirFile.string() + "'";
    bool ran = std::system(awk.c_str()) == 0;
    const std::string mine = readAll(root / "private/tmp/syslog.bench.log");
    const bool same = wrote && ran && !mine.empty() && mine == readAll(theirFile);
    const double oursSeconds = bench::bestSecondsOf(
        kRuns, [&] { wrote = SDQSyslogExtension::writeSystemLog(ourFile).ok() && wrote; });
    const double theirsSeconds =
        bench::bestSecondsOf(kRuns, [&] { ran = std::system(awk.c_str()) == 0 && ran; });
    const double mib = static_cast<double>(std::filesystem::file_size(log)) / (1 << 20);
    std::filesystem::remove_all(root);
    if (!same || !wrote || !ran) {
        std::printf("bench syslog_dump: %s\n", !same ? "the two outputs differ" : "a side did not run");
        return 1;
    }
    std::printf(
        "bench syslog_dump: ratio %.2f (ours %.0f ms, gawk %.0f ms, %d records, %.0f MiB, best of %d)\n",
        theirsSeconds / oursSeconds, oursSeconds * 1e3, theirsSeconds * 1e3, kRecords, mib, kRuns);
    return 0;
}
