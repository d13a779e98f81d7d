// device-runner (what `make device` runs): a phone and its paired wrist device booted side by side
// in one scratch folder, each root with its launcher and the launch configurations of the
// deliverables it holds, the paired link between them, every program on one virtual clock page the
// runner moves; then the system's roads, each a numbered part of one transcript, and a closing table
// of all the deliverables with what the run saw of each.
//
//   device-runner [--list] [--road NAME] [--fault NAME] [--keep]
//
// Faults (`--list` names them): "kill-tellisd" kills the phone's messaging daemon after the boot
// (the launcher starts it again and the echo still arrives); "submissions-refuse" has the
// submissions host answer 503 to the feedback road's uploads (the road fails at its outbox row);
// "kill-concordeld" kills the paired-sync daemon in the middle of the maps road (its launcher
// starts it again on demand and the road completes); "cut-link" cuts the paired
// link before the hang road's report goes and gives it back (the report waits on the wrist, then the
// phone holds it once).
//
// Exits 0 when every road that ran saw what it expected, 1 naming the failing road, its step and
// its last lines, 2 for bad arguments. The scratch folder (under TMPDIR) goes on success and is kept,
// its path printed, on failure.
#include "boot_part.h"

#include "deliverables.h"
#include "road_run.h"
#include "roads.h"
#include "transcript.h"
#include <DeviceRunner/children.h>
#include <DeviceRunner/clock_driver.h>
#include <DeviceRunner/devices.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace device_runner;

namespace {

struct Options {
    bool list = false;
    bool keep = false;
    std::string road;
    std::string fault;
};

int usage(const std::string &why) {
    std::fprintf(stderr,
                 "device-runner: %s\nusage: device-runner [--list] [--road NAME] [--fault NAME] [--keep]\n",
                 why.c_str());
    return 2;
}

bool knownFault(const std::string &name) {
    for (const auto &fault : faultNames())
        if (name == fault)
            return true;
    return false;
}

int list() {
    std::string faults;
    for (const auto &fault : faultNames())
        faults += " " + fault;
    std::printf("faults:%s\n", faults.c_str());
    int number = 0;
    std::printf("0. boot (always first)\n");
    for (const auto &road : roads()) {
        std::printf("%d. %-14s %s%s\n", ++number, road.name.c_str(), road.title.c_str(),
                    road.left.empty() ? "" : ("  [left: " + road.left + "]").c_str());
    }
    return 0;
}

std::string makeScratch() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/device-runner-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

int run(const Options &options) {
    children::endAllOnSignal();
    Devices devices;
    devices.scratch = makeScratch();
    if (devices.scratch.empty()) {
        std::fprintf(stderr, "device-runner: no scratch folder: %s\n", std::strerror(errno));
        return 1;
    }
    ownClock(devices.scratch + "/clock");
    ::setenv("TMPDIR", (devices.scratch + "/tmp").c_str(), 1);
    std::filesystem::create_directories(devices.scratch + "/tmp");
    std::printf("scratch folder %s\n", devices.scratch.c_str());

    Failure failure;
    std::map<std::string, Sighting> seen;
    bool passed = bootPart(devices, options.fault, failure);
    int number = 0, ran = 0;
    std::string left;
    for (const auto &road : roads()) {
        ++number;
        if (!passed || (!options.road.empty() && road.name != options.road))
            continue;
        passed = runRoad(number, road, devices, options.fault, seen, failure);
        if (road.left.empty())
            ++ran;
        else
            left += (left.empty() ? "" : ", ") + road.name;
    }
    shutDown(devices);
    const size_t rows = printTable(seen);
    size_t touched = 0;
    for (const auto &[name, sighting] : seen)
        touched += isDeliverable(name) && sighting.answered;
    std::printf("\n%zu deliverables: %zu answered on a road, %zu not touched by this run\n", rows, touched,
                rows - touched);
    if (!passed) {
        std::printf("device-runner: road %s failed at \"%s\": %s\n%s", failure.road.c_str(),
                    failure.step.c_str(), failure.why.c_str(), failure.lastLines.c_str());
        std::printf("scratch folder kept: %s\n", devices.scratch.c_str());
        return 1;
    }
    std::printf("device-runner: %d road%s ran as expected%s\n", ran, ran == 1 ? "" : "s",
                left.empty() ? "" : ("; left: " + left).c_str());
    if (options.keep)
        std::printf("scratch folder kept: %s\n", devices.scratch.c_str());
    else
        std::filesystem::remove_all(devices.scratch);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list")
            options.list = true;
        else if (arg == "--keep")
            options.keep = true;
        else if ((arg == "--road" || arg == "--fault") && i + 1 < argc)
            (arg == "--road" ? options.road : options.fault) = argv[++i];
        else
            return usage("unknown argument " + arg);
    }
    if (!options.road.empty() && !roadNamed(options.road))
        return usage("no road named " + options.road + " (see --list)");
    if (!options.fault.empty() && !knownFault(options.fault))
        return usage("no fault named " + options.fault);
    if (options.list)
        return list();
    return run(options);
}
