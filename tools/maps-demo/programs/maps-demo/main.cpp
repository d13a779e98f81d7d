// maps-demo (what `make maps-demo` runs): a phone and its wrist device as two fresh device roots
// (mktemp -d) paired for messaging (`farloctl pair`), each with its launcher and messaging daemon.
// The phone's map-data store is written from farlomapscd/demo/store.json (`mapdata write`); the
// phone's launcher serves farlomapscd (started by the wrist's first payload), gantreyd and the maps
// application stand-in (`mapsapp`, launched through its registry record). `wrist-maps` drives
// farlomapscd/demo/road.script from the wrist; once the road reached the country code, the paired-sync
// daemon's begin of "com.corvane.concordel.mapssync" (`cnybegin`) runs, which the wrist's half and
// its maps-support end complete. Every exchange is printed, then "maps road: N of M as expected";
// the exit status is 0 when all were. This process owns the virtual clock both roots follow and
// moves it on while it waits.
// With --first-sync the phone runs concordeld instead of the begin: `concordelctl watch` attaches,
// the first unlock starts the sync of the newly paired wrist, whose only activity is the maps sync;
// wrist-maps drives farlomapscd/demo/first-sync.script (the sync answered, then a tile and a place
// lookup) and the demo prints the progress the daemon reported ("maps sync progress: ...").
// With --fault kill-concordeld the paired-sync daemon is killed in the middle of the road, once the
// watcher attached and before the first unlock; the launcher starts it again on demand and the road
// completes.
//
//   maps-demo [--keep] [--first-sync [--fault kill-concordeld]]
#include <Concordel/daemon_interfaces.h>
#include <Concordel/framework.h>
#include <Concordel/sync_coordinator.h>
#include <ProcessKit/run.h>
#include <appregistry/registry.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/path.h>
#include <foundation/plist.h>

#include <ProcessKit/road_faults.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace platform;

namespace {

constexpr const char *kMapsIdentifier = "com.corvane.Maps";
constexpr const char *kMessaging = "com.corvane.private.tellis.messaging";
const Value kCompanionServices =
    Value::array({"com.corvane.private.tinsmel.maps.proxy", "com.corvane.private.tinsmel.hendrow"});

struct Root {
    std::string name, path, launcherLog;
    pid_t launcher = 0;
};

bool firstSync = false; // concordeld runs the maps sync (--first-sync)
std::string gFault;     // --fault

// The fault still to play and when: looked at on every step of the clock, so that it lands in the
// middle of whatever the demo waits for at that moment.
std::function<bool()> gFaultDue;
std::function<void()> gPlayFault;

using process_kit::program;

bool fail(const std::string &why) {
    std::fprintf(stderr, "maps-demo: %s\n", why.c_str());
    return false;
}

// This process's file calls go to the root.
void use(const Root &root) { ::setenv("DEVICE_ROOT", root.path.c_str(), 1); }

std::string readHost(const std::string &path) { return process_kit::readAll(path); }

bool writePlistIn(const Root &root, const std::string &path, const Value &value) {
    use(root);
    auto bytes = plist::write(value, plist::Format::XML);
    return bytes.ok() && files::createFolder(deletingLastPathComponent(path), true).ok() &&
           files::writeAtomically(path, *bytes).ok();
}

// Starts a program of this build in the root, its output into the host file `log`; its pid or 0.
pid_t spawnIn(const Root &root, const std::vector<std::string> &command, const std::string &log) {
    return process_kit::spawn(root.path, process_kit::inBuild(command), log);
}

// The kit's wait on the moving clock, a fault that is due played before each look at `done`.
bool waitAdvancing(const std::function<bool()> &done, Duration limit = seconds(300)) {
    return process_kit::waitUntil(
        [&] {
            if (gFaultDue && gFaultDue()) {
                gFaultDue = nullptr;
                std::exchange(gPlayFault, nullptr)();
            }
            return done();
        },
        process_kit::Waiting::MovingClock, limit);
}

// The exit status of a started program once it ended (-1: not normally, or not in time); the clock
// moves through waitAdvancing, so a fault due meanwhile still plays.
int waitForExit(pid_t pid) {
    int status = -1;
    const bool ended = pid > 0 && waitAdvancing([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (pid > 0 && !ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program of this build in the root to its end; its exit status, its output in `output`.
int run(const Root &root, const std::vector<std::string> &command, std::string &output) {
    const std::string log = root.path + "/tmp/maps-demo-" + command[0] + ".out";
    std::filesystem::create_directories(root.path + "/tmp");
    // Waited through waitAdvancing, so a fault due while the program runs still plays.
    const int status = waitForExit(spawnIn(root, command, log));
    output = readHost(log);
    return status;
}

void show(const std::string &who, const std::string &output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        std::printf("%s | %s\n", who.c_str(), line.c_str());
}

bool startLauncher(Root &root) {
    root.launcherLog = root.path + "/var/log/xpclaunch.log";
    root.launcher = process_kit::startLauncher(root.path, root.launcherLog, {},
                                               process_kit::Waiting::MovingClock, seconds(300));
    return root.launcher > 0 ||
           fail("xpclaunch did not start in the " + root.name + "'s root:\n" + readHost(root.launcherLog));
}

Value service(const std::string &name, const std::string &executable, Value services, bool atLoad) {
    return Value::dictionary({{"name", name},
                              {"program", program(executable)},
                              {"services", std::move(services)},
                              {"runAtLoad", atLoad}});
}

bool layOut(Root &phone, Root &wrist) {
    const std::pair<Root *, Value> facts[] = {
        {&phone, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-PHONE-0001"},
                                    {"DeviceName", "Demo Phone"},
                                    {"ProductType", "Phone12,1"},
                                    {"SerialNumber", "DEMOPHONE01"}})},
        {&wrist, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-WRIST-0002"},
                                    {"DeviceName", "Demo Wrist"},
                                    {"ProductType", "Watch6,1"},
                                    {"SerialNumber", "DEMOWRIST02"},
                                    {"BatteryIsCharging", true},
                                    {"BatteryCurrentCapacity", 80}})}};
    bool ok = true;
    for (const auto &[root, values] : facts) {
        use(*root);
        ok = ok && device::prepareLayout().ok() && files::createFolder("/var/mobile", true).ok() &&
             writePlistIn(*root, "/System/Library/Tessivo/DeviceProperties.plist", values) &&
             writePlistIn(*root, "/etc/xpc/services/tellisd.plist",
                          service("tellisd", "tellisd", Value::array({"com.corvane.tellisd"}), true));
    }
    // Who may open what: the companion its messaging services, the maps application the companion's
    // maps endpoint, the paired-sync daemon's begin the activity's service; the wrist's maps end its own.
    ok =
        ok &&
        writePlistIn(
            phone, "/etc/xpc/entitlements.plist",
            Value::dictionary(
                {{program("farlomapscd"), Value::dictionary({{kMessaging, kCompanionServices}})},
                 {program("mapsapp"), Value::dictionary({{"com.corvane.farlomaps.xpc.Maps", true}})},
                 {program("cnybegin"), Value::dictionary({{"com.corvane.concordel.scheduler", true}})},
                 {program("concordeld"),
                  Value::dictionary({{"com.corvane.farlo.farloregistry", true},
                                     {kCNYClientEntitlement, true},
                                     {kCNYProgressObserverEntitlement, true},
                                     {kCNYSchedulerEntitlement, true},
                                     {"com.corvane.private.tellis.localpairing", true},
                                     {"com.corvane.gantrey.launchapplications", true}})},
                 {program("concordelctl"), Value::dictionary({{kCNYToolEntitlement, true},
                                                              {kCNYProgressObserverEntitlement, true}})}})) &&
        writePlistIn(wrist, "/etc/xpc/entitlements.plist",
                     Value::dictionary(
                         {{program("wrist-maps"), Value::dictionary({{kMessaging, kCompanionServices}})}}));
    return ok || fail("cannot lay out the roots");
}

// concordeld, launched by the first unlock or its first client, with the maps sync as its only
// activity (the companion serves its begin).
bool installSyncDaemon(Root &phone) {
    Value daemon =
        service("concordeld", "concordeld",
                Value::array({"com.corvane.concordeld.tool", "com.corvane.concordeld.connection",
                              "com.corvane.concordeld.progress", "com.corvane.concordel.devicesyncstate"}),
                false);
    daemon.set(
        "events",
        Value::dictionary(
            {{"com.corvane.notifyd.matching",
              Value::dictionary(
                  {{"first-unlock",
                    Value::dictionary({{"Notification", "com.corvane.mobile.fendled.first_unlock"}})}})}}));
    // Time enough for the companion to start and the wrist to answer on the moving clock.
    return writePlistIn(phone, "/etc/xpc/services/concordeld.plist", daemon) &&
           writePlistIn(phone, CNYGetClientListDirectory() + "/maps.plist",
                        Value::dictionary({{"label", "maps"},
                                           {"machServiceName", "com.corvane.concordel.mapssync"},
                                           {"timeoutSeconds", 600}})) &&
           writePlistIn(phone, kCNYPreferredOrderingPath, Value::array({"maps"}));
}

bool setUpPhone(Root &phone) {
    const Value pending = Value::dictionary(
        {{"com.corvane.notifyd.matching",
          Value::dictionary(
              {{"maps-proxy-pending",
                Value::dictionary({{"Notification", "com.corvane.private.tinsmel.maps.proxy.pending"}})}})}});
    Value companion =
        service("com.corvane.farlomapscd", "farlomapscd",
                Value::array({"com.corvane.farlomaps.xpc.Skorvath", "com.corvane.farlomaps.xpc.Maps",
                              "com.corvane.concordel.mapssync"}),
                false);
    companion.set("events", pending);
    Value gantreyd = service("gantreyd", "gantreyd", Value::array({"com.corvane.gantreyd"}), false);
    gantreyd.set("socketMode", "0666");
    bool ok = writePlistIn(phone, "/etc/xpc/services/farlomapscd.plist", companion) &&
              writePlistIn(phone, "/etc/xpc/services/gantreyd.plist", gantreyd) &&
              writePlistIn(phone, "/etc/xpc/services/mapsapp.plist",
                           service(kMapsIdentifier, "mapsapp",
                                   Value::array({"com.corvane.Maps.IPC", "com.corvane.Maps.launch"}), false));
    appregistry::ApplicationRecord maps;
    maps.identifier = kMapsIdentifier;
    maps.executable = program("mapsapp");
    maps.dataContainer = "/var/mobile/Containers/Data/Maps";
    maps.bundleVersion = "1";
    maps.urlSchemes = {"maps"};
    maps.launchService = "com.corvane.Maps.launch";
    use(phone);
    ok = ok && appregistry::Registry::install(maps).ok() && (!firstSync || installSyncDaemon(phone));
    std::string output;
    ok = ok && run(phone, {"mapdata", "write", MAPS_DEMO_DIR "/store.json"}, output) == 0;
    show("phone", output);
    return ok || fail("cannot set the phone up: " + output);
}

bool pairAndLink(Root &phone, Root &wrist) {
    std::string output;
    if (run(phone, {"farloctl", "pair", phone.path, wrist.path}, output) != 0)
        return fail("farloctl pair: " + output);
    std::printf("paired %s (phone) and %s (wrist)\n", phone.path.c_str(), wrist.path.c_str());
    if (!setUpPhone(phone) || !startLauncher(phone) || !startLauncher(wrist))
        return false;
    std::string devices;
    return waitAdvancing([&] {
               return run(phone, {"tellisctl", "devices"}, devices) == 0 &&
                      devices.find(" connected") != std::string::npos;
           }) ||
           fail("the devices did not link: " + devices);
}

// The exchanges of wrist-maps's output `out` that went as expected and all there were.
std::pair<int, int> countedBy(const std::string &out, int roadStatus) {
    std::smatch counted;
    int expected = 0, exchanges = 0;
    if (std::regex_search(out, counted, std::regex("wrist-maps: ([0-9]+) of ([0-9]+) as expected"))) {
        expected = std::stoi(counted[1]);
        exchanges = std::stoi(counted[2]);
    }
    if (roadStatus != 0 && exchanges == 0)
        std::printf("wrist-maps ended with %d\n", roadStatus);
    return {expected, exchanges};
}

// The road from the wrist, the begin from the phone once the road reached its end; the exchanges
// that went as expected and all there were.
std::pair<int, int> drive(Root &phone, Root &wrist) {
    const std::string roadLog = wrist.path + "/tmp/maps-demo-wrist-maps.out";
    std::filesystem::create_directories(wrist.path + "/tmp");
    const pid_t road = spawnIn(wrist, {"wrist-maps", "--script", MAPS_DEMO_DIR "/road.script"}, roadLog);
    waitAdvancing([&] { return readHost(roadLog).find("\ncountry: ") != std::string::npos; });
    std::string begun;
    const int began = run(phone, {"cnybegin", "com.corvane.concordel.mapssync"}, begun);
    const int roadStatus = waitForExit(road);
    const std::string out = readHost(roadLog);
    show("wrist", out);
    show("phone", begun);
    show("maps app", readHost(phone.path + "/var/log/com.corvane.Maps.log"));
    const auto [expected, exchanges] = countedBy(out, roadStatus);
    const bool beginAnswered = began == 0 && begun.find("begin answered YES") != std::string::npos;
    return {expected + (beginAnswered ? 1 : 0), exchanges + 1};
}

// The progress values concordeld reported in `watch` (concordelctl watch's lines), as "0.33 0.66 ...".
std::string progressOf(const std::string &watch) {
    std::istringstream lines(watch);
    std::string values;
    const std::string prefix = std::string(kCNYScheduledActivityProgressChanged) + " ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        const double progress = std::strtod(line.c_str() + prefix.size(), nullptr);
        if (progress > 0)
            values += (values.empty() ? "" : " ") + format("%.2f", progress);
    }
    return values;
}

// Arms --fault for the first sync, once the watcher (`watchLog` its output) attached, which launched
// concordeld, and before the first unlock starts the sync: a daemon killed in the middle of the maps
// activity begins it again, which the wrist's script, having answered it once, does not answer again.
void armFault(const Root &phone, const std::string &watchLog) {
    gFaultDue = [watchLog] { return !readHost(watchLog).empty(); };
    gPlayFault = [&phone] {
        const pid_t pid = process_kit::launchedPid(readHost(phone.launcherLog), "concordeld");
        std::printf("fault: killed concordeld (pid %d)\n", static_cast<int>(pid));
        if (pid > 0)
            ::kill(pid, SIGKILL);
    };
}

// What the fault left to show: the killed daemon started again.
bool faultOutcome(const Root &phone) {
    if (gFault.empty())
        return true;
    if (gFaultDue) {
        std::printf("fault: %s never played\n", gFault.c_str());
        return false;
    }
    const size_t starts = process_kit::launchCount(readHost(phone.launcherLog), "concordeld");
    std::printf("fault: concordeld was started %zu times\n", starts);
    return starts >= 2;
}

// The wrist reaches the companion, the watcher attaches (launching concordeld), the first unlock
// starts the sync, which the wrist answers; then its tile and place lookup.
std::pair<int, int> driveFirstSync(Root &phone, Root &wrist) {
    const std::string roadLog = wrist.path + "/tmp/maps-demo-wrist-maps.out";
    const std::string watchLog = phone.path + "/tmp/maps-demo-watch.out";
    if (!gFault.empty())
        armFault(phone, watchLog);
    std::filesystem::create_directories(wrist.path + "/tmp");
    std::filesystem::create_directories(phone.path + "/tmp");
    const pid_t road =
        spawnIn(wrist, {"wrist-maps", "--script", MAPS_DEMO_DIR "/first-sync.script"}, roadLog);
    waitAdvancing([&] { return readHost(roadLog).find("ping: ") != std::string::npos; });
    const pid_t watcher = spawnIn(phone, {"concordelctl", "watch"}, watchLog);
    waitAdvancing([&] { return !readHost(watchLog).empty(); });
    std::string unlocked, state;
    const int unlock = run(phone, {"devicectl", "unlock"}, unlocked);
    const int watchStatus = waitForExit(watcher);
    const int roadStatus = waitForExit(road);
    run(phone, {"concordelctl", "state"}, state);
    const std::string out = readHost(roadLog);
    show("wrist", out);
    show("watch", readHost(watchLog));
    show("phone", "concordelctl state: " + state);
    const std::string progress = progressOf(readHost(watchLog));
    std::printf("maps sync progress: %s\n", progress.c_str());
    const auto [expected, exchanges] = countedBy(out, roadStatus);
    const bool faultHeld = faultOutcome(phone);
    const bool synced = unlock == 0 && watchStatus == 0 && progress == "0.33 0.66 1.00" &&
                        state == "3 Complete\n" && faultHeld;
    return {expected + (synced ? 1 : 0), exchanges + 1};
}

} // namespace

int main(int argc, char **argv) {
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--first-sync") == 0)
            firstSync = true;
        else if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc)
            gFault = argv[++i];
        else
            gFault = "?";
    }
    if (!gFault.empty() && (!firstSync || gFault != "kill-concordeld")) {
        std::fprintf(stderr, "usage: maps-demo [--keep] [--first-sync [--fault kill-concordeld]]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Root phone{"phone", "", "", 0}, wrist{"wrist", "", "", 0};
    if (!process_kit::temporaryFolders("maps-demo", {&phone.path, &wrist.path}))
        return 1;
    ::setenv("DEVICE_CLOCK", (phone.path + "/.device-clock").c_str(), 1);
    Clock::useVirtual(Date{788918400.0});
    std::pair<int, int> outcome{0, 1};
    if (layOut(phone, wrist) && pairAndLink(phone, wrist))
        outcome = firstSync ? driveFirstSync(phone, wrist) : drive(phone, wrist);
    process_kit::stop(wrist.launcher);
    process_kit::stop(phone.launcher);
    if (keep)
        std::printf("roots kept: %s %s\n", phone.path.c_str(), wrist.path.c_str());
    else
        for (Root *root : {&phone, &wrist})
            std::filesystem::remove_all(root->path);
    std::printf("maps road: %d of %d as expected\n", outcome.first, outcome.second);
    return outcome.first == outcome.second ? 0 : 1;
}
