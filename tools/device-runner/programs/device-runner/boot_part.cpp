/*
 * Runs part 0 of the transcript: installs both roots, boots them, and sends one message from the
 * phone that the wrist has to echo. What the launcher did is read back from its log, both the
 * ready lines and the pids. A failed step fills the caller's Failure and ends the part with false.
 */
#include "boot_part.h"

#include "transcript.h"

#include <ProcessKit/process.h>

#include <csignal>
#include <cstdio>
#include <sstream>

namespace device_runner {

namespace {

constexpr const char *kEchoService = "com.corvane.private.tinsmel.velomardiagnostics";
constexpr const char *kWake = "{\"messageName\":\"wakeDevice\"}";

// Reads the log anew on each call and keeps the last matching line, so a later start of a program
// hides the earlier one. Empty when nothing matches.
std::string launcherLine(const Device &device, const std::string &what) {
    std::istringstream in(process_kit::readAll(device.launcherLog()));
    std::string found;
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos)
            found = line;
    return found;
}

// The pid the launcher last gave a program, 0 when it started none.
pid_t startedPid(const Device &device, const std::string &name) {
    const std::string line = launcherLine(device, "started " + name + " as pid ");
    if (line.empty())
        return 0;
    // The pid is the line's last word: "started tellisd as pid 412" gives 412.
    return static_cast<pid_t>(std::atol(line.substr(line.rfind(' ') + 1).c_str()));
}

bool fail(Failure &failure, const std::string &step, const std::string &why, const std::string &last = {}) {
    failure = {"boot", step, why, last};
    note("FAILED: " + why);
    return false;
}

} // namespace

bool bootPart(Devices &devices, const std::string &fault, Failure &failure) {
    part(0, "boot: the phone and its wrist device in one scratch folder, one launcher each, paired");
    std::string why;
    if (!install(devices, why))
        return fail(failure, "install", why);
    for (const auto &line : devices.installed)
        note("installed " + line);
    if (!boot(devices, why))
        return fail(failure, "boot", why);
    for (const Device *device : {&devices.phone, &devices.wrist})
        note(device->name + ": " + launcherLine(*device, "ready with"));
    note("the wrist's messaging daemon is linked to the phone's");
    pid_t killed = 0;
    if (fault == "kill-tellisd") {
        const pid_t daemon = killed = startedPid(devices.phone, "tellisd");
        // Has to come before the kill: kill() with pid 0 would signal the runner's own process
        // group.
        if (daemon <= 0)
            return fail(failure, "fault", "the phone's launcher never started tellisd");
        ::kill(daemon, SIGKILL);
        note("fault: killed the phone's tellisd (pid " + std::to_string(daemon) + ")");
        driveUntil(
            [&] { return !launcherLine(devices.phone, "(pid " + std::to_string(daemon) + ")").empty(); }, 30);
    }
    // For the transcript only: the run below passes the JSON as one argument, without the shell
    // quotes.
    std::string shownWake = std::string("tellisctl send ") + kEchoService + " '" + kWake + "' --expect-reply";
    command("phone", shownWake);
    Run sent;
    // Each try sends the message again and overwrites `sent`, so the output printed is the last
    // try's. Any fault, not just this part's, raises the limit from 30 to 90.
    const bool echoed = driveUntil(
        [&] {
            sent = runIn(devices.phone, {"tellisctl", "send", kEchoService, kWake, "--expect-reply"}, {}, 30);
            return sent.ended.status == 0 &&
                   sent.output.find("incomingResponseIdentifier: ") != std::string::npos;
        },
        fault.empty() ? 30 : 90);
    output(sent.output);
    if (!echoed)
        return fail(failure, "link", "no echo came back from the wrist", sent.output);
    if (fault == "kill-tellisd") {
        // Looked up after the echo, since the sender's connection is what brings the daemon back.
        // The same pid as before means the log holds no newer start.
        const pid_t again = startedPid(devices.phone, "tellisd");
        if (again <= 0 || again == killed)
            return fail(failure, "fault", "the launcher did not start tellisd again");
        note("the launcher started tellisd again as pid " + std::to_string(again));
    }
    note("ok: the wrist peer echoed the message through the paired link");
    return true;
}

} // namespace device_runner
