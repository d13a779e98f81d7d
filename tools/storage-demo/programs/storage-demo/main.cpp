// storage-demo: the storage maintenance road on the device root DEVICE_ROOT names (a fresh one:
// `make storage-demo` gives it `mktemp -d`). It seeds the four log folders, starts xpclaunch with the
// two programs' configurations, has sweepora-drive ask for 10 MiB at urgency 4 and shows what went
// and what is left; then it locks the device (devicectl), writes the data volume's figures, moves the clock
// past Harbisk's interval and prints the scalars Harbisk reported. Exit 0 when both did their part.
#include <Tallyhold/analytics_store.h>
#include <datavolume/statistics.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace platform;

namespace {

// 10485760 bytes, less than the 14680064 that seed writes, so 4 MiB of the seeded files can
// outlast the purge.
constexpr int64_t kAsk = 10 * 1024 * 1024;
constexpr const char *kLogFolders[] = {"/var/log/", "/var/logs", "/var/mobile/Library/Logs",
                                       "/var/root/Library/Logs/"};
// The double slash is kept as it is in the printed path, and the test looks for that exact text.
constexpr const char *kDiskCopy =
    "/var/mobile/Library/Logs/Sweepora//com.corvane.mobile.sweepora_system_files";
constexpr const char *kMetricPrefix = "com.corvane.FileSystemInfo.";

// Stays 0 until the launcher is spawned; main stops it only when it is positive, whichever step
// failed.
pid_t gLauncher = 0;

// The result is false in every case, so a step can write `return fail(...)` or `condition ||
// fail(...)`.
bool fail(const std::string &why) {
    std::fprintf(stderr, "storage-demo: %s\n", why.c_str());
    return false;
}

// Waits up to a minute of real time for `done`, in steps of 10 ms.
template <typename Pred> bool waitFor(Pred done) {
    // 6000 rounds of 10 ms make the minute; the time `done` itself takes comes on top. poll
    // without descriptors is just a sleep.
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        ::poll(nullptr, 0, 10);
    }
    return done();
}

// The paths are device paths, so the files land under DEVICE_ROOT. Folders come first, as each
// file is written into one that may not exist in a fresh root.
bool seed() {
    // name, MiB: 4 in "/var/log/", 8 in "/var/logs", one in each user's logs.
    const std::vector<std::pair<std::string, int>> files = {
        {"/var/log/system.old.log", 2},
        {"/var/log/install.log", 2},
        {"/var/logs/radio/radio-1.log", 4},
        {"/var/logs/radio/radio-2.log", 4},
        {"/var/mobile/Library/Logs/Faultledger/app.ips", 1},
        {"/var/root/Library/Logs/trevad/roll.log", 1},
    };
    int64_t total = 0;
    for (const auto &[path, mib] : files) {
        if (!files::createFolder(deletingLastPathComponent(path)).ok())
            return fail("cannot make the folder of " + path);
        // Shifting by 20 turns MiB into bytes: 4 << 20 is 4194304. The six sizes add up to 14 MiB,
        // 14680064 bytes.
        Data bytes(static_cast<size_t>(mib) << 20, 'L');
        if (!files::writeAtomically(path, bytes).ok())
            return fail("cannot write " + path);
        total += static_cast<int64_t>(bytes.size());
    }
    std::printf("seeded %zu log files, %lld bytes, in the four log folders\n", files.size(),
                static_cast<long long>(total));
    return true;
}

// Installs the configurations before the spawn, so that they are in place when the launcher
// starts. The child inherits `environ`, and with it the DEVICE_ROOT and DEVICE_CLOCK that main has
// settled by now.
bool startLauncher() {
    // The build's configurations, read from the build folder (outside the device).
    for (const char *config : {"SweeporaSystemFiles.plist", "Harbisk.plist"}) {
        std::ifstream in(std::string(STORAGE_LAUNCH_DIR) + "/" + config, std::ios::binary);
        Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing or unreadable configuration reads as no bytes and ends the demo here, before
        // an empty one could be installed.
        if (bytes.empty() || !files::createFolder("/etc/xpc/services").ok() ||
            !files::writeAtomically("/etc/xpc/services/" + std::string(config), bytes).ok())
            return fail(std::string("cannot install ") + config);
    }
    std::string log = device::root() + "/xpclaunch.log";
    std::string command = std::string(STORAGE_PROGRAM_DIR) + "/xpclaunch";
    char *argv[] = {command.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard error goes to the log; standard output stays the demo's own. `log` is a host
    // path, since the file is opened without the device file functions.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int spawned = ::posix_spawn(&gLauncher, command.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return fail("cannot start " + command);
    // Opens the log anew on each call, so it sees what the launcher has written since the last
    // look.
    auto ready = [&] {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("ready") != std::string::npos;
    };
    // The wait also ends when the launcher exits, which saves the full minute on an early failure.
    // That is why ready() is asked again: it tells coming up from going down.
    if (!waitFor([&] { return ready() || ::waitpid(gLauncher, nullptr, WNOHANG) == gLauncher; }) || !ready())
        return fail("the launcher did not come up (see " + log + ")");
    std::printf("xpclaunch is ready\n");
    return true;
}

void listLeft() {
    size_t left = 0;
    for (const char *folder : kLogFolders) {
        auto items = files::enumerate(folder);
        // A folder that cannot be listed is passed over and adds nothing to the count.
        if (!items.ok())
            continue;
        for (const auto &relative : *items) {
            std::string path = appendingPathComponent(folder, relative);
            auto a = files::attributesOfLink(path);
            // An item that vanished after the listing has no attributes and is skipped; folders
            // are skipped too, so `left` counts files and other non-folders.
            if (!a.ok() || a->type == files::FileType::Folder)
                continue;
            ++left;
            std::printf("  left: %s (%llu bytes)\n", path.c_str(), static_cast<unsigned long long>(a->size));
        }
    }
    std::printf("files left: %zu\n", left);
}

bool purge() {
    std::string command =
        std::string(STORAGE_PROGRAM_DIR) + "/sweepora-drive --urgency 4 --purge " + std::to_string(kAsk);
    std::printf("$ sweepora-drive --urgency 4 --purge %lld\n", static_cast<long long>(kAsk));
    // Flushed before the child starts, so the command line comes out ahead of anything the child
    // writes to standard error.
    std::fflush(stdout);
    FILE *p = ::popen(command.c_str(), "r");
    if (!p)
        return fail("cannot run sweepora-drive");
    std::string out;
    char buffer[256];
    // Lines longer than the buffer arrive in pieces of up to 255 characters, which the appending
    // joins again.
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    int status = ::pclose(p);
    std::fputs(out.c_str(), stdout);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    if (status != 0 || out.rfind("purge ", 0) != 0)
        return fail("sweepora-drive did not purge");
    // Cuts the six characters of "purge " and keeps the tool's own newline: "purge 10485760\n"
    // prints as "bytes freed: 10485760".
    std::printf("bytes freed: %s", out.substr(6).c_str());
    listLeft();
    std::printf("log: %s\n", kDiskCopy);
    return files::exists(kDiskCopy) || fail("the service's log is missing");
}

// The device tool locks the key bag and the lock screen, whose state goes out through the broker.
bool lockDevice() {
    std::string command = std::string(STORAGE_PROGRAM_DIR) + "/devicectl lock";
    std::printf("$ devicectl lock\n");
    // The child writes straight to the same standard output, so the buffered text has to go out
    // first to keep the order.
    std::fflush(stdout);
    // Any nonzero status counts as failure, including -1 when no shell could be started.
    if (std::system(command.c_str()) != 0)
        return fail("cannot lock the device");
    std::printf("device locked\n");
    return true;
}

bool writeFigures() {
    Value fsinfo = Value::dictionary();
    // Twelve types, keyed "1" to "12", of 51 bins each. Type 1 has 2048 in its first five bins and
    // 0 after them; the others rise evenly, so type 6 runs 6, 12, up to 306.
    for (int type = 1; type <= 12; ++type) {
        Value counters = Value::array();
        for (int bin = 0; bin < 51; ++bin)
            counters.append(type == 1 ? (bin < 5 ? 2048 : 0) : (bin + 1) * type);
        fsinfo.set(std::to_string(type), counters);
    }
    // In blocks of 4096 bytes the volume comes to 64000000000 bytes, with 25600000000 free and
    // 24576000000 of them available.
    Value figures = Value::dictionary({{"fileSystemID", 16777220},
                                       {"blockSize", 4096},
                                       {"totalBlocks", 15625000},
                                       {"freeBlocks", 6250000},
                                       {"availableBlocks", 6000000},
                                       {"files", 184467},
                                       {"folders", 23456},
                                       {"fsinfo", fsinfo}});
    auto bytes = plist::write(figures, plist::Format::XML);
    if (!bytes.ok() || !files::createFolder("/var/db/datavolume").ok() ||
        !files::writeAtomically(datavolume::kFiguresPath, *bytes).ok())
        return fail("cannot write the figures");
    std::printf("figures written to %s\n", datavolume::kFiguresPath);
    return true;
}

bool harbiskScalars() {
    // One day and a minute, so the one-day interval is past and not just reached. The figures are
    // written before this, for the report to find them.
    Clock::advance(seconds(86400 + 60));
    std::printf("clock moved past Harbisk's interval (1 day)\n");
    auto store = Tallyhold::AnalyticsStore::open();
    if (!store.ok())
        return fail("cannot open the analytics store");
    std::vector<Tallyhold::ScalarRow> rows;
    bool landed = waitFor([&] {
        // The day is asked for in each round, after the clock has moved, and serves as both ends
        // of the range, so only rows of the new day count.
        auto found = store->scalarRows(kMetricPrefix, store->currentDay(), store->currentDay());
        // A failed query counts as no rows yet, and the loop tries again.
        rows = found.ok() ? *found : std::vector<Tallyhold::ScalarRow>{};
        return rows.size() >= 90;
    });
    std::printf("Harbisk's scalars (%zu):\n", rows.size());
    // The rows are printed before the verdict, so a run that falls short still shows which ones
    // came.
    for (const auto &r : rows)
        std::printf("  %s = %lld\n", r.key.c_str(), static_cast<long long>(r.value));
    return landed || fail("Harbisk reported " + std::to_string(rows.size()) + " of 90 scalars");
}

} // namespace

int main() {
    const char *root = std::getenv("DEVICE_ROOT");
    // An empty DEVICE_ROOT is refused like an unset one, with exit status 2 to set wrong use apart
    // from a failed demo.
    if (!root || !*root) {
        std::fprintf(stderr, "usage: DEVICE_ROOT=$(mktemp -d) storage-demo\n");
        return 2;
    }
    // This process owns the clock the launcher and its programs follow.
    ::setenv("DEVICE_CLOCK", (std::string(root) + "/.device-clock").c_str(), 1);
    Clock::useVirtual(Date{788918400.0});
    std::printf("device root: %s\n", root);
    // Each step needs what the ones before it left on the root, and && stops at the first failure.
    // The launcher is still ended below.
    bool ok = seed() && startLauncher() && purge() && lockDevice() && writeFigures() && harbiskScalars();
    if (gLauncher > 0) {
        ::kill(gLauncher, SIGTERM); // it ends its programs first
        ::waitpid(gLauncher, nullptr, 0);
    }
    std::printf(ok ? "storage-demo: done\n" : "storage-demo: failed\n");
    return ok ? 0 : 1;
}
