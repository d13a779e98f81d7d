// tessovar-demo (what `make tessovar-demo` runs): a phone and two wrist devices as three fresh device
// roots (mktemp -d) on one virtual clock page that this program owns, paired with `farloctl pair`
// (the first wrist last, so it is the active one), each with its launcher and messaging daemon, and
// on the phone the relay `brevockd` and the proxy `tessovar`. As a trusted computer, `brevock-host`
// lists both wrists, reads the active one's serial number and battery charge, listens until
// `tellisctl` takes the wrist out of reach, and closes; the proxy then exits after its 60 s of idle
// time on the clock. Every step is printed; the exit status is 0 when each came out as it should.
//
//   tessovar-demo [--keep]
#include <testing/host/install.h>

#include <ProcessKit/run.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/plist.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::Value;

namespace {

constexpr const char *kHostID = "DEMO-COMPUTER-0001";
constexpr const char *kWristA = "00008030-DEMO-WRIST-000A";
constexpr const char *kWristB = "00008030-DEMO-WRIST-000B";

using process_kit::program;
using process_kit::readAll;

// Starts `command` in `root` (DEVICE_CLOCK goes with the environment), output into `log`.
pid_t spawnIn(const std::string &root, const std::vector<std::string> &command, const std::string &log) {
    return process_kit::spawn(root, command, log);
}

struct Root {
    std::string name;
    std::string path;
    pid_t launcher = 0;
    std::string file(const std::string &devicePath) const { return path + "/private" + devicePath; }
};

// Runs a program of this build in `root` to its end: its exit status (-1: it did not end normally).
int run(const Root &root, const std::vector<std::string> &command, std::string &output) {
    return process_kit::run(root.path, process_kit::inBuild(command), output);
}

// Prints the command and what it printed; answers whether it ended with status 0.
bool step(const Root &root, const std::vector<std::string> &command, std::string &output) {
    std::string shown;
    for (const auto &part : command)
        shown += (shown.empty() ? "" : " ") +
                 (part.find_first_of(" {\"") != std::string::npos ? "'" + part + "'" : part);
    std::printf("[%s] $ %s\n", root.name.c_str(), shown.c_str());
    const int status = run(root, command, output);
    std::printf("%s", output.c_str());
    std::fflush(stdout);
    return status == 0;
}

bool writePlist(const std::string &path, const Value &value) { return process_kit::writePlist(path, value); }

// Waits (moving the clock on by `step` between looks, or not at all) until `done` holds.
bool waitFor(const std::function<bool()> &done, platform::Duration clockStep = platform::Duration::zero()) {
    for (int i = 0; i < 3000; ++i) {
        if (done())
            return true;
        if (clockStep > platform::Duration::zero())
            platform::Clock::advance(clockStep);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

bool startLauncher(Root &root) {
    root.launcher = process_kit::startLauncher(root.path, root.file("/var/log/xpclaunch.log"));
    return root.launcher > 0;
}

void stop(pid_t &pid) {
    process_kit::stop(pid);
    pid = 0;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

bool demo(Root &phone, Root &wristA, Root &wristB) {
    const std::pair<Root *, Value> facts[] = {
        {&phone, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-PHONE-0001"},
                                    {"DeviceName", "Demo Phone"},
                                    {"ProductType", "Phone12,1"},
                                    {"SerialNumber", "DEMOPHONE01"}})},
        {&wristA, Value::dictionary({{"UniqueDeviceID", kWristA},
                                     {"DeviceName", "Wrist A"},
                                     {"ProductType", "Watch5,2"},
                                     {"SerialNumber", "DEMOWRISTA1"},
                                     {"BatteryIsCharging", false},
                                     {"BatteryCurrentCapacity", 76}})},
        {&wristB, Value::dictionary({{"UniqueDeviceID", kWristB},
                                     {"DeviceName", "Wrist B"},
                                     {"ProductType", "Watch6,1"},
                                     {"SerialNumber", "DEMOWRISTB2"},
                                     {"BatteryIsCharging", true},
                                     {"BatteryCurrentCapacity", 41}})}};
    for (const auto &[root, values] : facts) {
        ::setenv("DEVICE_ROOT", root->path.c_str(), 1);
        if (!platform::device::prepareLayout().ok() ||
            !writePlist(root->file("/../System/Library/Tessivo/DeviceProperties.plist"), values))
            return false;
    }
    std::string out;
    // The first wrist is paired last, so it is the active one.
    if (!step(phone, {"farloctl", "pair", phone.path, wristB.path}, out) ||
        !step(phone, {"farloctl", "pair", phone.path, wristA.path}, out))
        return false;
    for (Root *root : {&phone, &wristA, &wristB})
        if (!writePlist(root->file("/etc/xpc/services/tellisd.plist"),
                        Value::dictionary({{"name", "tellisd"},
                                           {"program", program("tellisd")},
                                           {"services", Value::array({"com.corvane.tellisd"})},
                                           {"runAtLoad", true}})))
            return false;
    ::chmod(phone.file("/etc/xpc/services").c_str(), 0755);
    if (!testing_host::installBrevockAndTessovar(phone.path).ok() ||
        !testing_host::trustHosts(phone.path, {kHostID}).ok())
        return false;
    std::printf("installed brevockd and tessovar on the phone; trusted host %s\n", kHostID);
    for (Root *root : {&phone, &wristA, &wristB})
        if (!startLauncher(*root)) {
            std::fprintf(stderr, "tessovar-demo: xpclaunch did not start in %s\n", root->path.c_str());
            return false;
        }
    // The wrist dials once a second of the clock.
    if (!waitFor(
            [&] {
                return run(phone, {"tellisctl", "devices"}, out) == 0 && contains(out, " connected");
            },
            platform::seconds(0.5))) {
        std::fprintf(stderr, "tessovar-demo: the active wrist did not link\n");
        return false;
    }
    std::printf("the active wrist is linked\n");

    const std::vector<std::string> host{"brevock-host", "--host-id", kHostID, "com.corvane.tessovar"};
    auto ask = [&](const std::string &command) {
        std::vector<std::string> full = host;
        full.push_back(command);
        return step(phone, full, out);
    };
    auto value = [](const char *udid, const char *key) {
        return std::string(R"({"Command":"GetValueFromRegistry","GetValuePellitUDIDKey":")") + udid +
               R"(","GetValueKeyKey":")" + key + R"("})";
    };
    if (!ask(R"({"Command":"GetDeviceRegistry"})") || !contains(out, kWristA) || !contains(out, kWristB))
        return false;
    if (!ask(value(kWristA, "SerialNumber")) || !contains(out, "DEMOWRISTA1"))
        return false;
    if (!ask(value(kWristA, "BatteryCurrentCapacity")) || !contains(out, "\"BatteryCurrentCapacity\":76"))
        return false;

    std::printf("[phone] $ brevock-host --host-id %s --listen com.corvane.tessovar "
                "'{\"Command\":\"StartListeningForDevices\"}' &\n",
                kHostID);
    const std::string events = phone.file("/tmp/tessovar-demo.events");
    pid_t listener = spawnIn(phone.path,
                             {program("brevock-host"), "--host-id", kHostID, "--listen",
                              "com.corvane.tessovar", R"({"Command":"StartListeningForDevices"})"},
                             events);
    const bool attached = waitFor([&] { return contains(readAll(events), "PellitAttach"); });
    std::printf("%s", readAll(events).c_str());
    bool detached = false;
    if (attached && step(phone, {"tellisctl", "fault", "nearby", "on=false"}, out)) {
        detached = waitFor([&] { return contains(readAll(events), "PellitDetach"); });
        std::printf("%s", readAll(events).substr(readAll(events).find('\n') + 1).c_str());
    }
    std::printf("the computer closes the connection\n");
    stop(listener);
    if (!attached || !detached)
        return false;

    // Idle for 60 s of the clock: the proxy ends.
    const std::string launcherLog = phone.file("/var/log/xpclaunch.log");
    const bool ended = waitFor([&] { return contains(readAll(launcherLog), "com.corvane.tessovar (pid"); },
                               platform::seconds(1));
    const std::string log = readAll(launcherLog);
    const size_t at = log.find("com.corvane.tessovar (pid");
    std::printf("%s\n", ended ? log.substr(at, log.find('\n', at) - at).c_str() : "tessovar did not end");
    return ended && contains(log.substr(at, log.find('\n', at) - at), "exited with status 0");
}

} // namespace

int main(int argc, char **argv) {
    const bool keep = argc == 2 && std::strcmp(argv[1], "--keep") == 0;
    if (argc > 2 || (argc == 2 && !keep)) {
        std::fprintf(stderr, "usage: tessovar-demo [--keep]\n");
        return 2;
    }
    Root phone{"phone", "", 0}, wristA{"wrist A", "", 0}, wristB{"wrist B", "", 0};
    if (!process_kit::temporaryFolders("tessovar-demo", {&phone.path, &wristA.path, &wristB.path}))
        return 1;
    std::printf("phone %s, wrist A %s, wrist B %s\n", phone.path.c_str(), wristA.path.c_str(),
                wristB.path.c_str());
    // Every program of the three roots follows this program's clock.
    ::setenv("DEVICE_CLOCK", (phone.path + "/.demo-clock").c_str(), 1);
    platform::Clock::useVirtual(platform::Date{788918400.0});
    const bool ok = demo(phone, wristA, wristB);
    for (Root *root : {&wristB, &wristA, &phone})
        stop(root->launcher);
    platform::Clock::useReal();
    if (!keep)
        for (Root *root : {&phone, &wristA, &wristB})
            std::filesystem::remove_all(root->path);
    std::printf("%s\n",
                ok ? "tessovar-demo: every step came out as it should" : "tessovar-demo: a step failed");
    return ok ? 0 : 1;
}
