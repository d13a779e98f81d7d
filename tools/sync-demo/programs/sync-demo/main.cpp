// sync-demo (what `make sync-demo` runs): a phone and its wrist device as two fresh device roots
// paired with `farloctl pair`, each with its launcher and messaging daemon; on the phone concordeld
// and three scripted activities (`sync-activity`). `concordelctl watch` attaches, the first unlock
// starts the sync, and once the first activity has finished the demo kills concordeld: the watcher
// reconnects, the relaunched daemon resumes and completes. It prints the watch, `concordelctl
// state`, the wrist's "CNYCuffetSyncState", the daemon's scalars and its power-log events, and exits
// 0 when the state is 3 and the summary is complete. The roots go when it ends.
//
//   sync-demo [--keep]
#include <Concordel/framework.h>
#include <ProcessKit/run.h>
#include <Tallyhold/analytics_store.h>

#include <foundation/device_root.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// The order matters: it is written as the preferred ordering, and demo takes the second entry's
// record as the sign to kill the daemon.
const std::vector<std::string> kActivities = {"contacts", "photos", "settings"};

using process_kit::program;
using process_kit::readAll;
// "photos" becomes "com.corvane.concordel.demo.photos". The same string is the activity's
// argument, its Mach service and the base name of its script and record files, so all of them must
// come from here.
std::string service(const std::string &label) { return "com.corvane.concordel.demo." + label; }

// Programs run on a clock of their own.
const process_kit::SpawnOptions kOwnClock{process_kit::ClockPage::Drop, {}};

// Wraps the kit's spawn so that children do not inherit a DEVICE_CLOCK.
pid_t spawn(const std::string &root, const std::vector<std::string> &command, const std::string &log) {
    return process_kit::spawn(root, command, log, kOwnClock);
}

// Blocks until the program has ended; -1 also stands for one that could not be started.
int run(const std::string &root, const std::vector<std::string> &command, std::string &output) {
    return process_kit::run(root, command, output, kOwnClock);
}

// The stream is a temporary, closed at the end of its statement, so the text is on file before the
// mode is set. Folders that cannot be made throw.
void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

std::string plistText(const Value &value) {
    auto bytes = plist::write(value, plist::Format::XML);
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A missing or unreadable file gives an empty dictionary, so that callers can set entries on the
// result directly.
Value readPlist(const std::string &path) {
    const std::string text = readAll(path);
    return plist::readValue(Data(text.begin(), text.end())).valueOr(Value::dictionary());
}

using process_kit::stop;

// Looks every 50 ms of real time; several conditions passed here run a program or read a whole log
// on each look.
bool waitFor(const std::function<bool()> &done, int seconds = 60) {
    return process_kit::waitUntil(done, process_kit::Waiting::Real, platform::seconds(seconds),
                                  std::chrono::milliseconds(50));
}

// One device: its folder on the host and its launcher's pid. The pid is 0 until the launcher is up
// and again after a failed start, which stop ignores.
struct Root {
    std::string path;
    pid_t launcher = 0;
    std::string log() const { return path + "/private/var/log/xpclaunch.log"; }
};

bool startLauncher(Root &root) {
    root.launcher = process_kit::startLauncher(root.path, root.log(), kOwnClock, process_kit::Waiting::Real,
                                               platform::seconds(10));
    return root.launcher > 0;
}

// Each search resumes one character after the last match, so overlapping matches would count as
// well.
size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The last start line in the launcher's log wins, so after a relaunch this is the new process. 26
// is the length of the searched phrase, and atoi reads the digits after it. 0 means no start so
// far.
pid_t daemonPid(const Root &phone) {
    const std::string log = readAll(phone.log());
    const size_t at = log.rfind("started concordeld as pid ");
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 26);
}

// Fills the phone's root with all that the launcher, the daemon and the activities read. It has to
// run before the phone's launcher starts, and it builds on the folders of a root that is already
// paired.
void installPhone(const Root &phone) {
    const std::string services = phone.path + "/private/etc/xpc/services";
    std::filesystem::create_directories(services);
    ::chmod(services.c_str(), 0755);
    Value::Array order;
    for (const auto &label : kActivities) {
        writeFile(services + "/sync-activity-" + label + ".plist",
                  plistText(Value::dictionary({{"name", "sync-activity-" + label},
                                               {"program", program("sync-activity")},
                                               {"arguments", Value::array({service(label)})},
                                               {"services", Value::array({service(label)})}})));
        // The three activities share one script: half progress, the end of sending, then a reply.
        // It lies under the service name, not the label.
        writeFile(phone.path + "/private/var/db/syncactivity/" + service(label) + ".json",
                  R"({"default": {"steps": [{"after": 0.5, "progress": 0.5}, {"completeSending": true},
                                            {"after": 1, "reply": true}]}})");
        // Links the label to its Mach service; the label must be the one used in the ordering
        // below.
        writeFile(phone.path + CNYGetClientListDirectory() + "/" + label + ".plist",
                  plistText(Value::dictionary({{"label", label}, {"machServiceName", service(label)}})));
        order.push_back(label);
    }
    writeFile(phone.path + kCNYPreferredOrderingPath, plistText(Value(order)));
    // Unlike tellisd, concordeld has no runAtLoad. It is tied to the first-unlock notification, so
    // the demo can start the launcher first and choose the moment of the sync by unlocking.
    writeFile(
        services + "/concordeld.plist",
        plistText(Value::dictionary(
            {{"name", "concordeld"},
             {"program", program("concordeld")},
             {"services",
              Value::array({"com.corvane.concordeld.tool", "com.corvane.concordeld.connection",
                            "com.corvane.concordeld.progress", "com.corvane.concordel.devicesyncstate"})},
             {"events", Value::dictionary(
                            {{"com.corvane.notifyd.matching",
                              Value::dictionary(
                                  {{"first-unlock",
                                    Value::dictionary({{"Notification", "com.corvane.mobile."
                                                                        "fendled.first_unlock"}})}})}})}})));
    // What the build signs each program with, under its path in this root.
    const std::string table = phone.path + "/private/etc/xpc/entitlements.plist";
    // The table is read before it is written back, so entries that are already in it for other
    // programs survive.
    Value entries = readPlist(table);
    // The key is the program's full host path, the same string as in its launcher configuration.
    entries.set(program("concordeld"), Value::dictionary({{"com.corvane.farlo.farloregistry", true},
                                                          {"com.corvane.concordel.client", true},
                                                          {"com.corvane.concordel.progressObserver", true},
                                                          {"com.corvane.concordel.scheduler", true},
                                                          {"com.corvane.private.tellis.localpairing", true},
                                                          {"com.corvane.gantrey.launchapplications", true}}));
    entries.set(program("concordelctl"),
                Value::dictionary({{"com.corvane.concordel.tool", true},
                                   {"com.corvane.concordel.progressObserver", true}}));
    writeFile(table, plistText(entries));
}

// Reads the phone's stores from within this process, whose device paths follow DEVICE_ROOT. demo
// has pointed that at the wrist by now, so it is set back first.
void printScalarsAndEvents(const Root &phone) {
    ::setenv("DEVICE_ROOT", phone.path.c_str(), 1);
    std::printf("---- scalars\n");
    // Asks from day 0 to the day after the current one, so rows written on either side of midnight
    // are included.
    if (auto store = Tallyhold::AnalyticsStore::open(); store.ok())
        if (auto rows = store->scalarRows("concordel.", 0, store->currentDay() + 1); rows.ok())
            for (const auto &row : *rows)
                std::printf("%s %lld\n", row.key.c_str(), static_cast<long long>(row.value));
    std::printf("---- power log\n");
    auto host = device::hostPath("/var/db/tallyhold/powerlog.db");
    sqlite3 *db = nullptr;
    // Opened read-only, so a missing database is not created by looking at it.
    if (host.ok() && sqlite3_open_v2(host->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name, payload FROM events WHERE client = 43 ORDER BY id", -1,
                               &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(statement, 1));
                // Copies the payload at once, because SQLite's pointer holds only until the next
                // step.
                Data payload(bytes, bytes + sqlite3_column_bytes(statement, 1));
                auto value = plist::readValue(payload);
                std::string text = value.ok() ? value->description() : "?";
                // Newlines and tabs become spaces to keep each event on one line.
                for (auto &c : text)
                    if (c == '\n' || c == '\t')
                        c = ' ';
                std::printf("%s %s\n", reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)),
                            text.c_str());
            }
        sqlite3_finalize(statement);
    }
    // Outside the block on purpose: a failed open can still leave a handle that needs closing, and
    // closing a null one does nothing.
    sqlite3_close(db);
}

// Runs the whole scenario and returns the exit status. It may return early at any stage with
// launchers still running; main stops them through the two roots.
int demo(Root &phone, Root &wrist) {
    const std::pair<Root *, Value> facts[] = {
        {&phone, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-PHONE-0001"},
                                    {"DeviceName", "Demo Phone"},
                                    {"ProductType", "Phone12,1"},
                                    {"SerialNumber", "DEMOPHONE01"}})},
        {&wrist, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-WRIST-0002"},
                                    {"DeviceName", "Demo Wrist"},
                                    {"ProductType", "Watch5,2"},
                                    {"SerialNumber", "DEMOWRIST02"}})}};
    // Each device's identity is written before the pairing, which works on both roots.
    for (const auto &[root, values] : facts)
        writeFile(root->path + "/System/Library/Tessivo/DeviceProperties.plist", plistText(values));
    std::string output;
    std::printf("$ farloctl pair\n");
    // With an empty root the tool gets no DEVICE_ROOT; the two roots are its arguments.
    if (run("", {program("farloctl"), "pair", phone.path, wrist.path}, output) != 0) {
        std::fprintf(stderr, "sync-demo: farloctl pair: %s", output.c_str());
        return 1;
    }
    // Both sides need the messaging daemon for the link. With runAtLoad it is there without being
    // asked for, which is why the configuration must precede the launchers.
    for (Root *root : {&phone, &wrist}) {
        const std::string services = root->path + "/private/etc/xpc/services";
        std::filesystem::create_directories(services);
        ::chmod(services.c_str(), 0755);
        writeFile(services + "/tellisd.plist",
                  plistText(Value::dictionary({{"name", "tellisd"},
                                               {"program", program("tellisd")},
                                               {"services", Value::array({"com.corvane.tellisd"})},
                                               {"runAtLoad", true}})));
    }
    installPhone(phone);
    // A launcher that fails leaves its pid at 0, so main stops only the one that did start.
    for (Root *root : {&phone, &wrist})
        if (!startLauncher(*root)) {
            std::fprintf(stderr, "sync-demo: xpclaunch did not start in %s\n", root->path.c_str());
            return 1;
        }
    // The space in " connected" matters: without it "disconnected" would match as well.
    if (!waitFor([&] {
            return run(phone.path, {program("tellisctl"), "devices"}, output) == 0 &&
                   output.find(" connected") != std::string::npos;
        })) {
        std::fprintf(stderr, "sync-demo: the devices did not link\n");
        return 1;
    }
    std::printf("$ devicectl unlock\n");
    // The result is not looked at here; the wait below checks what the unlock brings about, a
    // started concordeld.
    run(phone.path, {program("devicectl"), "unlock"}, output);
    if (!waitFor([&] { return daemonPid(phone) > 0; })) {
        std::fprintf(stderr, "sync-demo: concordeld did not start\n%s", readAll(phone.log()).c_str());
        return 1;
    }
    std::printf("$ concordelctl watch &\n");
    const std::string watchLog = phone.path + "/private/var/tmp/watch.out";
    std::filesystem::create_directories(std::filesystem::path(watchLog).parent_path());
    // Started before the kill, so that it lives through the daemon's end. Its output lies in the
    // phone's root and goes with it.
    pid_t watcher = spawn(phone.path, {program("concordelctl"), "watch"}, watchLog);
    const std::string second =
        phone.path + "/private/var/db/syncactivity/" + service(kActivities[1]) + ".record";
    // The second activity's record gets its first bytes when that activity begins. As the
    // activities follow the preferred order, the first one is done by then and the sync is still
    // under way.
    if (!waitFor([&] { return !readAll(second).empty(); })) {
        std::fprintf(stderr, "sync-demo: the second activity never began\n");
        stop(watcher);
        return 1;
    }
    // Read again just before the signal, so that it hits the daemon's latest process. SIGKILL
    // gives the daemon no chance to save anything, so the new one has only what was stored before.
    const pid_t killed = daemonPid(phone);
    std::printf("$ kill -KILL %d   (concordeld, after the first activity)\n", static_cast<int>(killed));
    ::kill(killed, SIGKILL);
    int watchStatus = -1;
    // The watcher ends by itself once it has seen the end. A true result means it has been reaped
    // here, so stop is for the other case only.
    const bool watched = waitFor([&] { return ::waitpid(watcher, &watchStatus, WNOHANG) == watcher; }, 90);
    if (!watched)
        stop(watcher);
    std::printf("%s", readAll(watchLog).c_str());
    std::printf("$ concordelctl state\n");
    run(phone.path, {program("concordelctl"), "state"}, output);
    std::printf("%s", output.c_str());
    // The whole output has to match, newline included; any extra line makes the state count as not
    // complete.
    const bool complete = output == "3 Complete\n";
    // One start at the unlock and one relaunch after the kill make 2. The number is printed but
    // does not affect the exit status.
    std::printf("concordeld was started %zu times\n",
                countOf(readAll(phone.log()), "started concordeld as pid"));

    ::setenv("DEVICE_ROOT", wrist.path.c_str(), 1);
    std::optional<Value> summary;
    waitFor(
        [&] {
            // The wrist's summary is written by another process, so the cache is cleared before
            // each look to read the stored value afresh.
            preferences::resetCache();
            summary = preferences::copyValue("CNYCuffetSyncState", "com.corvane.concordel");
            return summary && (*summary)["syncProgressState"].asUInt64() == 3u;
        },
        20);
    std::printf("---- wrist com.corvane.concordel CNYCuffetSyncState\n%s\n",
                summary ? summary->description().c_str() : "(none)");
    // Stricter than the wait: state 3 alone is not enough, progress must be 100 and the version 1.
    // A missing summary short-circuits before it is dereferenced.
    const bool summarized = summary && (*summary)["syncProgressState"].asUInt64() == 3u &&
                            (*summary)["globalProgress"].asInt64() == 100 &&
                            (*summary)["version"].asUInt64() == 1u;
    printScalarsAndEvents(phone);
    // Judged only after everything has been printed, so a failed run shows the same sections. The
    // first failed check in this order gives the message.
    if (!watched || !complete || !summarized) {
        std::fprintf(stderr, "sync-demo: %s\n",
                     !watched    ? "the watcher did not see the end"
                     : !complete ? "the state is not 3"
                                 : "no wrist summary");
        return 1;
    }
    std::printf("sync-demo: done\n");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else {
            std::fprintf(stderr, "usage: sync-demo [--keep]\n");
            return 2;
        }
    }
    Root phone, wrist;
    // Both folders are fresh, so nothing from an earlier run can pass for this one's logs or
    // records.
    if (!process_kit::temporaryFolders("sync-demo", {&phone.path, &wrist.path}))
        return 1;
    ::unsetenv("DEVICE_CLOCK");
    int status = demo(phone, wrist);
    // Both launchers end before the roots go, so that they are not left running in deleted
    // folders. A launcher that never started has pid 0, which stop ignores.
    stop(wrist.launcher);
    stop(phone.launcher);
    if (keep)
        std::printf("sync-demo: the roots stay at %s and %s\n", phone.path.c_str(), wrist.path.c_str());
    else
        for (Root *root : {&phone, &wrist})
            std::filesystem::remove_all(root->path);
    // Removal does not change the result: this is what demo returned, 0 only when the watch, the
    // state and the wrist's summary all held.
    return status;
}
