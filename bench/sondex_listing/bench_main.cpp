// The framework's listing of a crash-log folder of 100,000 files with Ruinscroll's patterns (the
// crash logs of this device, without memory-kill, resource, sandbox, stack and aggregated reports)
// against find(1) selecting the same files by the same patterns and printing each one's modification
// time and path. Both list the same names (checked); each side takes its best of five runs.
#include "../bench_timing.h"

#include <Sondex/provider.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

namespace {

constexpr int kFiles = 100000;
constexpr int kRuns = 5;
// Must stay the same word as in kMatch, or makeFolder's names no longer match the pattern.
constexpr const char *kHost = "phone";
// Both patterns go unchanged to our listing and to find's posix-extended syntax, so they must mean
// the same in both.
constexpr const char *kMatch = ".*phone\\.ips.*";
constexpr const char *kExclusion = "(SkarveEvent|ExcResource|Sandbox|stacks|log-aggregated).*";

// Supplies two overrides; the listing being timed is the inherited filesInDir.
class Lister : public SDQExtensionProvider {
public:
    bool isLoggingEnabled() override { return true; }
    SDQAttachmentArray attachmentsWithParams(const platform::Value &) override { return {}; }
};

// Application crash logs of this device and others, with the kinds of report Ruinscroll leaves out.
void makeFolder(const std::filesystem::path &folder) {
    // Five of the eight kinds match kExclusion; Maps, Mail and Settings stay. With three names in
    // four carrying kHost, about 3/8 * 3/4 of the files, some 28,000, should be listed.
    static const char *kinds[] = {"Maps",   "Mail",          "SkarveEvent",    "ExcResource_Notes",
                                  "stacks", "Sandbox-Music", "log-aggregated", "Settings"};
    std::mt19937 random(7);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFiles; ++i) {
        // The number 100000 + i makes each name unique, so collecting names in a set loses none.
        std::string name = std::string(kinds[random() % 8]) + "_2026-01-" + std::to_string(1 + i % 28) + "-" +
                           std::to_string(100000 + i) + "_" + (random() % 4 ? kHost : "other") + ".ips";
        int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::close(fd);
    }
}

// Does the work find does for its output: formats time and path per file and writes the lines to
// /dev/null. Called once for the check and again in the timed runs, where building the set counts
// as our time too.
std::set<std::string> ours(Lister &lister, const std::string &devicePath, std::string &lines) {
    std::set<std::string> names;
    lines.clear();
    for (const auto &item : lister.filesInDir(platform::URL::fileURL(devicePath, true), std::string(kMatch),
                                              std::string(kExclusion))) {
        char time[48];
        // Ten decimals, like find's %T@.
        std::snprintf(time, sizeof time, "%.10f ", item->modificationDate->unixSeconds());
        lines.append(time).append(item->devicePath()).append("\n");
        names.insert(item->path.lastPathComponent());
    }
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    (void)::write(null, lines.data(), lines.size());
    ::close(null);
    return names;
}

std::string theirsCommand(const std::filesystem::path &folder, const char *output) {
    return "find '" + folder.string() + "' -maxdepth 1 -regextype posix-extended -iregex '.*/" + kMatch +
           "' ! -iregex '.*/" + kExclusion + "' -printf '%T@ %p\\n' > " + output;
}

} // namespace

int main() {
    const auto root =
        std::filesystem::temp_directory_path() / ("bench-sondex-listing-" + std::to_string(::getpid()));
    const std::string devicePath = "/var/mobile/Library/Logs/Faultledger";
    // The host folder that devicePath has to lead to once DEVICE_ROOT names root; the variable is
    // set before the first listing.
    const auto folder = root / "private/var/mobile/Library/Logs/Faultledger";
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    makeFolder(folder);
    Lister lister;
    std::string lines;
    std::set<std::string> listed = ours(lister, devicePath, lines);

    // Kept outside the listed folder, so find does not see its own output.
    const auto found = root / "found.txt";
    bool same = std::system(theirsCommand(folder, found.c_str()).c_str()) == 0;
    std::set<std::string> theirs;
    if (FILE *in = std::fopen(found.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, in)) {
            std::string text(line);
            // Takes what lies between the last slash and the newline: for "5.0 /a/Maps.ips\n" (16
            // characters, last slash at 6) that is 8 characters from 7, "Maps.ips".
            theirs.insert(text.substr(text.rfind('/') + 1, text.size() - text.rfind('/') - 2));
        }
        std::fclose(in);
    }
    // Two empty sets would be equal, so an empty listing counts as a failure.
    same = same && theirs == listed && !listed.empty();

    const double oursSeconds = bench::bestSecondsOf(kRuns, [&] { ours(lister, devicePath, lines); });
    bool ran = true;
    const double theirsSeconds = bench::bestSecondsOf(
        kRuns, [&] { ran = std::system(theirsCommand(folder, "/dev/null").c_str()) == 0 && ran; });
    std::filesystem::remove_all(root);
    if (!same || !ran) {
        std::printf("bench sondex_listing: %s\n", !same ? "the two listings differ" : "find did not run");
        return 1;
    }
    std::printf(
        "bench sondex_listing: ratio %.2f (ours %.0f ms, find %.0f ms, %d names, %zu listed, best of %d)\n",
        theirsSeconds / oursSeconds, oursSeconds * 1e3, theirsSeconds * 1e3, kFiles, listed.size(), kRuns);
    return 0;
}
