// The two booted devices under one scratch folder: the phone's and the wrist's roots, each with the
// launch configurations of the deliverables it holds, its own xpclaunch and messaging daemon, paired
// with `farloctl pair`, the wrist peer on the wrist, all on the runner's clock page.
#pragma once

#include <DeviceRunner/clock_driver.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace device_runner {

struct Device {
    std::string name; // "phone", "wrist"
    std::string root;
    pid_t launcher = 0;
    std::string file(const std::string &devicePath) const { return root + "/private" + devicePath; }
    std::string launcherLog() const { return file("/var/log/xpclaunch.log"); }
};

struct Devices {
    std::string scratch;
    Device phone{"phone", {}};
    Device wrist{"wrist", {}};
    pid_t wristPeer = 0;
    std::vector<std::string> installed; // "<device>: <what>" lines, for the transcript
};

// Lays out both roots and installs what each holds; false with `why` when a file could not be written.
bool install(Devices &devices, std::string &why);
// Starts both launchers, the wrist peer, and waits until the wrist's messaging daemon is linked.
bool boot(Devices &devices, std::string &why);
void shutDown(Devices &devices);

// The summed peak resident size (VmHWM) of every process of both roots still running: the
// launchers, the programs they started, the wrist peer.
long summedPeakKiB(const Devices &devices);

struct Run {
    Ended ended;
    std::string output;
};

enum class Timing {
    Shared,    // on the shared clock, which the runner moves in steps while it waits
    Announced, // on the shared clock, moved only by the waits the program announces
    Own,       // on a clock of the program's own
};

struct Program {
    std::string root; // "" for none
    std::vector<std::string> command;
    std::string log; // output (and errors, unless Announced: then beside it, ".err")
    std::vector<std::string> environment = {};
    Timing timing = Timing::Shared;
    double realSeconds = 240;
};

// Runs a program of this build to its end.
Run runProgram(const Program &program);

// The same in a device's root, on the shared clock.
Run runIn(const Device &device, const std::vector<std::string> &command,
          const std::vector<std::string> &environment = {}, double realSeconds = 240);

} // namespace device_runner
