// tellis-demo (what `make tellis-demo` runs): a phone and its wrist device as two fresh device roots
// (mktemp -d), paired with `farloctl pair`, each with its launcher and messaging daemon, and on the
// wrist `wrist-peer` with the echo script. It sends the wrist the diagnostics wake message,
// expecting a reply, prints the echo with its incoming response identifier, lists the phone's
// devices, and exits 0 when both came out as they should. The roots go when it ends.
//
//   tellis-demo [--script PATH] [--keep]
#include <ProcessKit/run.h>

#include <foundation/plist.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Shared by the printed command line and the actual send in demo(), so the transcript names the
// service that was really addressed.
const char *kService = "com.corvane.private.tinsmel.velomardiagnostics";

using process_kit::program;
using process_kit::readAll;

// Programs run on a clock of their own.
const process_kit::SpawnOptions kOwnClock{process_kit::ClockPage::Drop, {}};

// Returns without waiting for the program to end; the caller keeps the pid and has to pass it to
// stop(), as demo() does with the wrist peer.
pid_t spawn(const std::string &root, const std::vector<std::string> &command, const std::string &log) {
    return process_kit::spawn(root, command, log, kOwnClock);
}

// Hands back the exit status, which callers compare with 0, and leaves what the program printed in
// `output` for them to search.
int run(const std::string &root, const std::vector<std::string> &command, std::string &output) {
    return process_kit::run(root, command, output, kOwnClock);
}

using process_kit::stop;
using process_kit::writePlist;

// main owns both roots and demo() fills them in by reference, so the paths and launcher pids are
// still there for the teardown when demo() returns early.
struct Root {
    std::string path;
    pid_t launcher = 0;
};

bool startLauncher(Root &root) {
    root.launcher = process_kit::startLauncher(root.path, root.path + "/private/var/log/xpclaunch.log",
                                               kOwnClock, process_kit::Waiting::Real, platform::seconds(10));
    return root.launcher > 0;
}

// Returns 0 only when the echo and the device list both came out right, otherwise 1. The early
// returns come before the wrist peer exists, so nothing but the launchers is left running, and
// main stops those.
int demo(Root &phone, Root &wrist, const std::string &script) {
    const std::pair<Root *, Value> facts[] = {
        {&phone, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-PHONE-0001"},
                                    {"DeviceName", "Demo Phone"},
                                    {"ProductType", "Phone12,1"},
                                    {"SerialNumber", "DEMOPHONE01"}})},
        {&wrist, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-WRIST-0002"},
                                    {"DeviceName", "Demo Wrist"},
                                    {"ProductType", "Watch5,2"},
                                    {"SerialNumber", "DEMOWRIST02"},
                                    {"BatteryIsCharging", false},
                                    {"BatteryCurrentCapacity", 76}})}};
    for (const auto &[root, values] : facts)
        writePlist(root->path + "/System/Library/Tessivo/DeviceProperties.plist", values, 0644);
    std::string output;
    // The root is empty here because pairing concerns both devices, whose paths go in as
    // arguments.
    if (run("", {program("farloctl"), "pair", phone.path, wrist.path}, output) != 0) {
        std::fprintf(stderr, "tellis-demo: farloctl pair: %s", output.c_str());
        return 1;
    }
    std::printf("paired %s (phone) and %s (wrist)\n", phone.path.c_str(), wrist.path.c_str());
    for (Root *root : {&phone, &wrist}) {
        const std::string services = root->path + "/private/etc/xpc/services";
        // New folders get a mode cut down by the caller's umask; the chmod that follows sets 0755
        // whatever that umask is.
        std::filesystem::create_directories(services);
        ::chmod(services.c_str(), 0755);
        // Written before the launcher starts, so that the runAtLoad entry is already there when it
        // comes up.
        writePlist(services + "/tellisd.plist",
                   Value::dictionary({{"name", "tellisd"},
                                      {"program", program("tellisd")},
                                      {"services", Value::array({"com.corvane.tellisd"})},
                                      {"runAtLoad", true}}),
                   0644);
        if (!startLauncher(*root)) {
            std::fprintf(stderr, "tellis-demo: xpclaunch did not start in %s\n", root->path.c_str());
            return 1;
        }
    }
    pid_t peer = spawn(wrist.path, {program("wrist-peer"), "--script", script},
                       wrist.path + "/private/var/log/wrist-peer.log");
    // Stays 1 when the devices never link, so that path also reaches stop(peer) and reports
    // failure.
    int status = 1;
    bool linked = false;
    // Up to 300 tries with 100 ms between them, so about 30 s of sleeping plus the time tellisctl
    // itself takes.
    for (int i = 0; i < 300 && !linked; ++i) {
        // The space before "connected" keeps a word such as "disconnected" from counting as a
        // link.
        linked = run(phone.path, {program("tellisctl"), "devices"}, output) == 0 &&
                 output.find(" connected") != std::string::npos;
        if (!linked)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!linked) {
        std::fprintf(stderr, "tellis-demo: the devices did not link\n");
    } else {
        std::printf("$ tellisctl send %s '{\"messageName\":\"wakeDevice\"}' --expect-reply\n", kService);
        // Each argument is passed as its own string, so the JSON needs no shell quotes here,
        // unlike in the line printed above for the reader.
        int sent = run(
            phone.path,
            {program("tellisctl"), "send", kService, "{\"messageName\":\"wakeDevice\"}", "--expect-reply"},
            output);
        std::printf("%s", output.c_str());
        bool echoed = sent == 0 && output.find("\"messageName\":\"wakeDevice\"") != std::string::npos &&
                      output.find("incomingResponseIdentifier: ") != std::string::npos;
        std::printf("$ tellisctl devices\n");
        int listed = run(phone.path, {program("tellisctl"), "devices"}, output);
        std::printf("%s", output.c_str());
        bool device = listed == 0 && output.find("default-paired connected nearby") != std::string::npos;
        status = echoed && device ? 0 : 1;
        // When both checks fail, only the missing echo is reported.
        if (status != 0)
            std::fprintf(stderr, "tellis-demo: %s\n",
                         echoed ? "the wrist is not listed as default paired, connected "
                                  "and nearby"
                                : "no echo came back");
    }
    stop(peer);
    return status;
}

} // namespace

// A `--script` with no path after it falls through to the usage message and exit status 2, before
// any folder is made. If it is given twice, the last path wins.
int main(int argc, char **argv) {
    std::string script = TELLIS_DEMO_SCRIPT;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc)
            script = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else {
            std::fprintf(stderr, "usage: tellis-demo [--script PATH] [--keep]\n");
            return 2;
        }
    }
    Root phone, wrist;
    if (!process_kit::temporaryFolders("tellis-demo", {&phone.path, &wrist.path}))
        return 1;
    int status = demo(phone, wrist, script);
    // Both launchers are stopped before the roots are removed, as their logs and service files
    // live in there. With `--keep` the roots stay, after a failure too, so the logs can be read.
    stop(wrist.launcher);
    stop(phone.launcher);
    if (!keep)
        for (Root *root : {&phone, &wrist})
            std::filesystem::remove_all(root->path);
    return status;
}
