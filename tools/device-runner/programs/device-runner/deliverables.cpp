/*
 * Holds the fixed list of deliverables and prints it as the closing table, joined by name with
 * what the roads recorded. The list drives the table, so a deliverable without a sighting still
 * gets its row, and a sighting under a name outside the list is not printed.
 */
#include "deliverables.h"

#include <cstdio>

namespace device_runner {

namespace {

constexpr const char *kExtension = "xpclaunch, for Sondex";
constexpr const char *kDaemon = "xpclaunch";
constexpr const char *kBundle = "ax-host's loader";
constexpr const char *kAccounts = "accountsd-host";

// The order here is the order of the rows. The names are the keys that the roads' touches must
// match letter for letter; a misspelt one leaves its row at "not touched".
std::vector<Deliverable> make() {
    return {
        {"Plumora", "opened by its road"},
        {"WiFi", kExtension},
        {"OrnithDiagnosticExtension", kExtension},
        {"Ruinscroll", kExtension},
        {"Baseband", kExtension},
        {"Messages", kExtension},
        {"Vispen", kExtension},
        {"Frostframe", kExtension},
        {"VPN", kExtension},
        {"Syslog", kExtension},
        {"Bluetooth", kExtension},
        {"Stallmon", kExtension},
        {"Diagnostics", "xpclaunch, opened by URL"},
        {"Tolvance", kDaemon},
        {"stallmond", kDaemon},
        {"Ferrimond", "xpclaunch, and by hand in its modes"},
        {"farlomapscd", kDaemon},
        {"concordeld", kDaemon},
        {"tessovar", "xpclaunch, on demand"},
        {"trevad", "its boot, then xpclaunch"},
        {"trevadMigrator", "migration-host"},
        {"ZQKTransferAgent", "xpclaunch, on demand"},
        {"motraviad", kDaemon},
        {"SweeporaSystemFiles", kDaemon},
        {"Harbisk", "xpclaunch's activity"},
        {"Marrowgate", "xpclaunch, on demand"},
        {"Brindlecap", "xpclaunch, for its host"},
        {"Pennrose", kAccounts},
        {"Gorseby", "searchd-host"},
        {"Orvandel", kAccounts},
        {"Tumbrill", "opened by a share link"},
        {"Quintary", "xpclaunch, for its host"},
        {"Soltrane", kAccounts},
        {"Hallowick", kDaemon},
        {"Fitness", kBundle},
        {"Bridge", kBundle},
        {"Weather-Brazent-Extension", kBundle},
        {"Kelvora", kBundle},
        {"Stocks-Brazent-Extension", kBundle},
        {"VitalynUI", kBundle},
        {"Brazent", kBundle},
        {"Ostrel", kBundle},
    };
}

// The three dots count towards the width: at width 34 a text of 40 characters keeps its first 31.
// The width must be at least 3, or the unsigned subtraction wraps.
std::string clip(std::string text, size_t width) {
    if (text.size() > width)
        text = text.substr(0, width - 3) + "...";
    return text;
}

} // namespace

// Built on the first call and kept until the program ends, so the reference stays good for
// callers.
const std::vector<Deliverable> &deliverables() {
    static const std::vector<Deliverable> all = make();
    return all;
}

bool isDeliverable(const std::string &name) {
    for (const auto &d : deliverables())
        if (d.name == name)
            return true;
    return false;
}

// The row count it returns is what main subtracts the answered deliverables from.
size_t printTable(const std::map<std::string, Sighting> &seen) {
    std::printf("\n%-3s %-26s %-36s %-26s %-34s %s\n", "#", "deliverable", "started by", "answered", "ended",
                "peak RSS");
    size_t row = 0;
    for (const auto &d : deliverables()) {
        auto it = seen.find(d.name);
        std::string answered = "not touched", ended = "-", peak = "-";
        if (it != seen.end()) {
            const Sighting &s = it->second;
            answered = std::string(s.answered ? "yes" : "NO") + " (" + std::to_string(s.road) + ". " +
                       s.roadName + ")";
            ended = s.ended.empty() ? "no end line seen" : clip(s.ended, 34);
            // Rounds up to whole MiB: 2049 KiB gives (2049 + 1023) / 1024 = 3. The figure belongs
            // to the step, so deliverables reached by one step share it.
            peak = s.peakKiB > 0 ? std::to_string((s.peakKiB + 1023) / 1024) + " MiB (step)" : "-";
        }
        std::printf("%-3zu %-26s %-36s %-26s %-34s %s\n", ++row, d.name.c_str(), d.startedBy.c_str(),
                    answered.c_str(), ended.c_str(), peak.c_str());
    }
    return row;
}

} // namespace device_runner
