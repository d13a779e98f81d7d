// The log utilities' first call for the identifiers "109" and "116" (both general logs read, the
// 14-day rule, headers once, then the records) on two generated logs of 100 MB together (fixed
// seed, 30 identifiers, a third of the records older than 14 days, headers repeated), against one
// gawk program making the same selection with the same date rule, its dates also parsed once per
// distinct day. The answers are compared line for line; each side takes its best of three runs.
#include "../bench_timing.h"

#include <VKRLogUtilities.h>
#include <VKRLogging.h>

#include <foundation/clock.h>
#include <foundation/value.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Writes two logs under a private device root, lets the log utilities and a gawk program select
// from them, and reports the speed ratio only if both gave the same text. The generator, the
// pinned clock and the program's cut-off share kNow, so ages do not depend on the day of the run.
// The environment, the logs and the clock are set up before the first timed call. Both outputs are
// compared, and the log sizes taken, before the root is deleted.
constexpr size_t kBytesPerLog = 50'000'000;
constexpr int kRuns = 3;
// 2026-03-01 00:00 UTC.
constexpr double kNow = 1772323200;

// Only "109" and "116" are asked for. Neighbours such as "1", "110" and "115" make a loose match,
// by prefix for instance, show up as a difference.
const char *const kIdentifiers[] = {"1",
                                    "2",
                                    "3",
                                    "109",
                                    "110",
                                    "115",
                                    "116",
                                    "189",
                                    "191",
                                    "195",
                                    "198",
                                    "200",
                                    "201",
                                    "202",
                                    "203",
                                    "204",
                                    "205",
                                    "206",
                                    "207",
                                    "208",
                                    "209",
                                    "210",
                                    "211",
                                    "212",
                                    "backup",
                                    "ThermalLevel",
                                    "ThermalUIAlertEnter",
                                    "ThermalUIAlertExit",
                                    "Wake",
                                    "Sleep"};
// None starts with a digit, which is how the awk program tells headers from records.
const char *const kHeaders[] = {"Corvane Support general log, format 3", "Date,LogId,Source,Detail",
                                "# rotated", "Device F2LPHONE0001"};
const char *const kSources[] = {"com.corvane.mail", "com.corvane.maps", "kernel", "battery", "cloud"};

void writeLog(const fs::path &file, unsigned seed) {
    std::mt19937 random(seed);
    std::ofstream out(file, std::ios::binary);
    std::string text;
    // The loop can overshoot the target by at most one line, and a line is shorter than 256 bytes,
    // so the text never reallocates.
    text.reserve(kBytesPerLog + 256);
    char line[256];
    for (size_t n = 0; text.size() < kBytesPerLog; ++n) {
        if (n % 4000 == 0) {
            text.append(kHeaders[random() % std::size(kHeaders)]).push_back('\n');
            continue;
        }
        // A third older than 14 days (15 to 44), the rest 0 to 13 days old.
        const int age =
            random() % 3 == 0 ? 15 + static_cast<int>(random() % 30) : static_cast<int>(random() % 14);
        // kNow is a midnight, so this is the midnight that many days earlier. The time of day is
        // drawn separately, so records of age 0 may lie later than the pinned clock. No record is
        // exactly 14 days old, which keeps the boundary case out of the comparison.
        const time_t day = static_cast<time_t>(kNow) - age * 86400;
        tm at{};
        gmtime_r(&day, &at);
        std::snprintf(line, sizeof line,
                      "%04d-%02d-%02d %02u:%02u:%02u,%s,%s,event %u with some detail text\n",
                      at.tm_year + 1900, at.tm_mon + 1, at.tm_mday, static_cast<unsigned>(random() % 24),
                      static_cast<unsigned>(random() % 60), static_cast<unsigned>(random() % 60),
                      kIdentifiers[random() % std::size(kIdentifiers)],
                      kSources[random() % std::size(kSources)], static_cast<unsigned>(random() % 1000000));
        text.append(line);
    }
    out << text;
}

// The text before the first space is looked up in recent, so mktime runs once per distinct day; a
// token that is no date counts as recent. The cut-off is 14 * 86400 = 1209600 seconds: a day 13
// days back gives -1123200 and stays, one 15 days back gives -1296000 and goes. Merely naming
// want["109"] or seen[$0] creates the entry that "in" later finds. Lines are held until END so
// that headers print before records.
constexpr const char *kAwkProgram = R"AWK(BEGIN { FS = ","; want["109"]; want["116"] }
{
    blank = index($0, " ")
    token = blank ? substr($0, 1, blank - 1) : $0
    if (!(token in recent)) {
        if (token ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
            t = mktime(substr(token, 1, 4) " " substr(token, 6, 2) " " substr(token, 9, 2) " 0 0 0", 1)
            recent[token] = t - now > -1209600
        } else
            recent[token] = 1
    }
    if (!recent[token] || $0 == "") next
    if ($0 ~ /^[0-9]/) {
        if (NF >= 2 && ($2 in want)) records[++nr] = $0
    } else if (!($0 in seen)) {
        seen[$0]
        headers[++nh] = $0
    }
}
END {
    for (i = 1; i <= nh; i++) print headers[i]
    for (i = 1; i <= nr; i++) print records[i]
}
)AWK";

// A file that cannot be opened yields an empty string, which main then sees as a difference.
std::string readAll(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main() {
    const fs::path root =
        fs::temp_directory_path() / ("bench-general-log-select-" + std::to_string(::getpid()));
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    const fs::path system = root / "private/var/logs/CorvaneSupport/general.log";
    const fs::path mobile = root / "private/var/mobile/Library/Logs/CorvaneSupport/general.log";
    fs::create_directories(system.parent_path());
    fs::create_directories(mobile.parent_path());
    writeLog(system, 11);
    writeLog(mobile, 12);
    // Must be the same instant that gawk receives as now, or the two sides would cut at different
    // days.
    platform::Clock::useVirtual(platform::Date::fromUnixSeconds(kNow));
    Diagnostics::VKRLog().setMaximumLevel(3);
    const fs::path program = root / "select.awk";
    std::ofstream(program) << kAwkProgram;
    const fs::path theirs = root / "gawk.out";
    // The cast drops the fraction that to_string would print for a double. The order of the logs
    // matters, since gawk emits lines in reading order and the comparison is line for line.
    const std::string awk = "gawk -v now=" + std::to_string(static_cast<long long>(kNow)) + " -f '" +
                            program.string() + "' '" + system.string() + "' '" + mobile.string() + "' > '" +
                            theirs.string() + "'";

    const platform::Value ids = platform::Value::array({"109", "116"});
    std::vector<std::string> ours;
    const double oursSeconds = bench::bestSecondsOf(kRuns, [&] {
        // A new object for each run keeps anything it may hold from carrying over into the next
        // timing.
        Diagnostics::VKRLogUtilities logs;
        ours = logs.getLogLinesForLogIds(ids);
    });
    bool ran = true;
    // The command comes first in the condition, so it runs each time, and one failure keeps ran
    // false.
    const double theirsSeconds =
        bench::bestSecondsOf(kRuns, [&] { ran = std::system(awk.c_str()) == 0 && ran; });

    std::string mine;
    for (const auto &line : ours)
        mine.append(line).push_back('\n');
    // Two empty selections would be equal, so an empty answer counts as a failure.
    const bool same = ran && !ours.empty() && mine == readAll(theirs);
    const double mb = static_cast<double>(fs::file_size(system) + fs::file_size(mobile)) / 1e6;
    fs::remove_all(root);
    if (!same) {
        std::printf("bench general_log_select: %s\n", ran ? "the two selections differ" : "gawk did not run");
        return 1;
    }
    // Their time is divided by ours, so above 1 means ours is faster: 2 s against 0.5 s prints
    // 4.00.
    std::printf("bench general_log_select: ratio %.2f (ours %.0f MB/s, gawk %.0f MB/s, %.0f MB, %zu lines "
                "answered, best of %d)\n",
                theirsSeconds / oursSeconds, mb / oursSeconds, mb / theirsSeconds, mb, ours.size(), kRuns);
    return 0;
}
