// bench_diagnostics_history: a history of 10,000 suite starts, the history screen opened on it
// (a copy of the history, the table loaded) and every row's cell asked for and read back (name and
// short time), against the baseline of ICU's short-time formatter formatting the same 10,000 times
// with the names joined. Both in the en_US locale, UTC. Prints the rows per second of each and their
// ratio; the goal is at least 0.5.
#include <VKRHistoryViewController.h>

#include <testing/temp_device_root.h>

#include <Panelry/application.h>

#include <dispatch/queue.h>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "../bench_timing.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 10000;

std::vector<Diagnostics::VKRHistoryEntry> makeHistory() {
    std::vector<Diagnostics::VKRHistoryEntry> history;
    history.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        history.push_back(
            {"Suite " + std::to_string(i), platform::Date::fromUnixSeconds(1772463840.0 + 7 * i)});
    return history;
}

size_t openAndReadEveryRow(const std::vector<Diagnostics::VKRHistoryEntry> &history) {
    auto screen = Diagnostics::VKRHistoryViewController::make();
    screen->setHistory(history);
    auto table = screen->tableView();
    size_t bytes = 0;
    const int rows = screen->numberOfRows(*table, 0);
    for (int row = 0; row < rows; ++row) {
        auto cell = screen->cellForRow(*table, {0, row});
        bytes += cell->textLabel()->text().size() + cell->detailTextLabel()->text().size();
    }
    return bytes;
}

size_t icuBaseline(const std::vector<Diagnostics::VKRHistoryEntry> &history) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale("en_US")));
    format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    std::string joined;
    size_t bytes = 0;
    for (const auto &entry : history) {
        icu::UnicodeString text;
        format->format(entry.time.unixSeconds() * 1000.0, text);
        std::string time;
        text.toUTF8String(time);
        joined += entry.suiteName;
        joined += '\n';
        bytes += time.size();
    }
    return bytes + joined.size();
}

} // namespace

int main() {
    testing_support::TempDeviceRoot root;
    setenv("DEVICE_LOCALE", "en_US", 1);
    setenv("TZ", "UTC", 1);
    (void)platform::Queue::isMainThread();
    const auto history = makeHistory();
    size_t sink = 0;
    const double ours = bench::bestSecondsOf(5, [&] { sink += openAndReadEveryRow(history); });
    const double baseline = bench::bestSecondsOf(5, [&] { sink += icuBaseline(history); });
    const double oursRate = kRows / ours;
    const double baselineRate = kRows / baseline;
    std::printf(
        "bench diagnostics_history: ratio %.2f (%.0f rows/s ours, %.0f rows/s ICU baseline; %zu bytes)\n",
        oursRate / baselineRate, oursRate, baselineRate, sink);
    return 0;
}
