// What a platform would have written on two devices before their first boot: device facts, the
// launcher configurations (the messaging daemon, every daemon whose configuration this build
// holds), the accessibility bundles where their loader looks first.
#include <DeviceRunner/devices.h>

#include <DeviceRunner/children.h>

#include <ProcessKit/process.h>

#include <foundation/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace device_runner {

using platform::Value;
using process_kit::program;
using process_kit::readAll;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kAccessibilityBundles = {"Fitness.axbundle",
                                                        "Bridge.axbundle",
                                                        "Weather-Brazent-Extension.axbundle",
                                                        "Kelvora.axbundle",
                                                        "Stocks-Brazent-Extension.axbundle",
                                                        "VitalynUI.axbundle",
                                                        "Brazent.axbundle",
                                                        "Ostrel.axbundle"};
const std::vector<std::string> kAccountsPlugins = {"Orvandel.so", "Pennrose.so", "Soltrane.so"};
const std::vector<std::string> kSearchPlugins = {"Gorseby.so"};
// The application registry's records, as the platform's installer keeps them.
constexpr const char *kApplicationsFile = "/var/db/device/applications.plist";
// A document the phone's user keeps in the cloud: what the documents road indexes and searches.
constexpr const char *kCloudDocument =
    "/var/mobile/Library/Mobile Documents/com.corvane.Pages/Documents/Report.pages";

// Only the exact name "phone" gets the phone's facts; a device of another name gets the wrist's,
// which alone carry the battery's state.
Value facts(const Device &device) {
    if (device.name == "phone")
        return Value::dictionary({{"UniqueDeviceID", "00008030-RUNNER-PHONE-01"},
                                  {"DeviceName", "Runner Phone"},
                                  {"ProductType", "Phone12,1"},
                                  {"SerialNumber", "RUNPHONE01"}});
    return Value::dictionary({{"UniqueDeviceID", "00008030-RUNNER-WRIST-02"},
                              {"DeviceName", "Runner Wrist"},
                              {"ProductType", "Watch5,2"},
                              {"SerialNumber", "RUNWRIST02"},
                              {"BatteryIsCharging", false},
                              {"BatteryCurrentCapacity", 76}});
}

// Replaces the file's whole text. The folder's error can be ignored because the open then fails
// and good() is false; the close comes before good() so that a failure to flush the last bytes
// counts too.
bool writeText(const std::string &hostPath, const std::string &text) {
    std::error_code ignored;
    fs::create_directories(fs::path(hostPath).parent_path(), ignored);
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out.good();
}

// A launcher configuration of this build (etc/ beside bin/), as the launcher's folder holds it.
bool installConfiguration(Devices &devices, const Device &device, const std::string &relative) {
    const fs::path source = fs::path(process_kit::binFolder()).parent_path() / "etc" / relative;
    std::error_code error;
    if (!fs::exists(source, error))
        return true; // not in this build: the closing table shows it untouched
    const fs::path target = device.file("/etc/xpc/services") / source.filename();
    fs::create_directories(target.parent_path(), error);
    // copy_file clears `error` when it succeeds, so the check below covers the copy; a folder that
    // could not be made shows up here as a failed copy.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error)
        return false;
    devices.installed.push_back(device.name + ": /etc/xpc/services/" + source.filename().string());
    return true;
}

// Files of this build's lib/ (modules, bundle folders) copied into a device folder, as its host
// finds them there; a file this build lacks is left out (the closing table shows it untouched).
bool installFromLib(Devices &devices, const Device &device, const std::string &deviceFolder,
                    const std::vector<std::string> &names) {
    const fs::path lib = fs::path(process_kit::binFolder()).parent_path() / "lib";
    // Must be joined as text: deviceFolder starts with a slash, and fs::path's operator/ would
    // drop the root before it and point at the host's own /System.
    const fs::path folder = fs::path(device.root + deviceFolder);
    std::error_code error;
    fs::create_directories(folder, error);
    for (const auto &name : names) {
        if (!fs::exists(lib / name, error))
            continue;
        fs::copy(lib / name, folder / name,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
        if (error)
            return false;
        // Recorded after the copy, so `installed` holds what reached the device, not what was
        // asked for.
        devices.installed.push_back(device.name + ": " + deviceFolder + "/" + name);
    }
    return true;
}

// A child in a group of its own, tracked until it is ended (children.h).
pid_t spawnTracked(const std::string &root, const std::vector<std::string> &command, const std::string &log,
                   process_kit::SpawnOptions options = {}) {
    // With a group of its own the child's pid is also its group's id, so one number serves the
    // wait, killGroup and untrack.
    options.ownProcessGroup = true;
    const pid_t pid = process_kit::spawn(root, command, log, options);
    children::track(pid);
    return pid;
}

// Ends a tracked child, and whatever of its group outlived it.
void end(pid_t &pid) {
    // The group is untracked only after it is killed, so a signal arriving in between still finds
    // it in the table. Zeroing the caller's pid keeps a later killGroup off a number the system
    // may have given to another process.
    process_kit::stop(pid);
    children::killGroup(pid);
    children::untrack(pid);
    pid = 0;
}

bool startLauncher(Device &device) {
    const std::string log = device.launcherLog();
    std::error_code ignored;
    fs::create_directories(fs::path(log).parent_path(), ignored);
    device.launcher = spawnTracked(device.root, {program("xpclaunch")}, log);
    // Each turn looks for "ready" in the log or for the launcher's exit, so one that dies early
    // ends the wait at once rather than at the time limit. The last read tells the two apart: an
    // exit without "ready" is a failed start.
    return device.launcher > 0 && driveUntil([&] {
               return readAll(log).find("ready") != std::string::npos ||
                      ::waitpid(device.launcher, nullptr, WNOHANG) == device.launcher;
           }) &&
           readAll(log).find("ready") != std::string::npos;
}

} // namespace

// Starts one program, drives the clock while it runs, ends whatever is left of its group and reads
// back its log. `command` must hold at least the program's name. A program that outlasts
// realSeconds is killed and has status -1; the limit counts turns of 4 ms, so 30 s allows 7500 of
// them, and a slow machine stretches it.
Run runProgram(const Program &what) {
    Run run;
    std::error_code ignored;
    fs::create_directories(fs::path(what.log).parent_path(), ignored);
    std::vector<std::string> command = what.command;
    command[0] = program(command[0]);
    process_kit::SpawnOptions options{what.timing == Timing::Own ? process_kit::ClockPage::Drop
                                                                 : process_kit::ClockPage::Inherit,
                                      what.environment,
                                      {}};
    // The waits are announced on the error stream, which gets a file of its own for waitAnnounced
    // to read; `output` below comes from the main log alone.
    if (what.timing == Timing::Announced)
        options.errorLog = what.log + ".err";
    const pid_t pid = spawnTracked(what.root, command, what.log, options);
    // An announced wait moves the clock by the seconds named, Shared lets it jump when the
    // processes are idle, and Own advances it by small steps only.
    run.ended = what.timing == Timing::Announced
                    ? waitAnnounced(pid, options.errorLog, what.realSeconds)
                    : waitDriving(pid, what.realSeconds, what.timing == Timing::Shared);
    // Whatever the program started and left running goes with it.
    children::killGroup(pid);
    children::untrack(pid);
    run.output = readAll(what.log);
    return run;
}

// Every run on a device writes the same log, so two runs on one device must not overlap; take the
// output from the returned Run, not from the file.
Run runIn(const Device &device, const std::vector<std::string> &command,
          const std::vector<std::string> &environment, double realSeconds) {
    return runProgram({device.root, command, device.file("/tmp/device-runner.out"), environment,
                       Timing::Shared, realSeconds});
}

// Lays out both roots, which boot needs in place. devices.scratch must be set, since the first
// loop derives from it the roots that the later steps write into. The first failure fills `why`
// and returns false, leaving what was already written.
bool install(Devices &devices, std::string &why) {
    for (Device *device : {&devices.phone, &devices.wrist}) {
        device->root = devices.scratch + "/" + device->name;
        std::error_code error;
        fs::create_directories(device->file("/etc/xpc/services"), error);
        if (error || !process_kit::writePlist(device->root + "/System/Library/Tessivo/DeviceProperties.plist",
                                              facts(*device))) {
            why = "could not lay out the " + device->name + "'s root";
            return false;
        }
        // runAtLoad has the messaging daemon come up with the launcher; the on-demand
        // configurations below leave the key out.
        if (!process_kit::writePlist(device->file("/etc/xpc/services/tellisd.plist"),
                                     Value::dictionary({{"name", "tellisd"},
                                                        {"program", program("tellisd")},
                                                        {"services", Value::array({"com.corvane.tellisd"})},
                                                        {"runAtLoad", true}}))) {
            why = "could not install the " + device->name + "'s messaging daemon";
            return false;
        }
        devices.installed.push_back(device->name + ": /etc/xpc/services/tellisd.plist");
    }
    // Started on demand for their services: the thumbnail index agent (the platform's user agent),
    // the home-screen daemon that opens URLs, the share-link application it opens them with, and
    // the cloud-documents daemon's stand-in the application forwards them to. The third field: the
    // service takes every user's connections (the home-screen daemon's applications).
    const std::tuple<const char *, const char *, bool> onDemand[] = {
        {"Marrowgate", "com.corvane.glancer.Marrowgate", false},
        {"gantreyd", "com.corvane.gantreyd", true},
        {"Tumbrill", "com.corvane.Tumbrill.openURL", false},
        {"tessel-standin", "com.corvane.tessel", false},
    };
    for (const auto &[name, service, everyone] : onDemand) {
        const std::string file = std::string("/etc/xpc/services/") + name + ".plist";
        Value configuration = Value::dictionary(
            {{"name", name}, {"program", program(name)}, {"services", Value::array({service})}});
        if (everyone)
            configuration.set("socketMode", "0666");
        if (!process_kit::writePlist(devices.phone.file(file), configuration)) {
            why = std::string("could not install ") + name + " in the phone's root";
            return false;
        }
        devices.installed.push_back("phone: " + file);
    }
    // The share-link application's entry in the application registry, as its installation gives it.
    const Run record = runProgram(
        {"", {"Tumbrill", "--registry-record"}, devices.scratch + "/Tumbrill.record", {}, Timing::Own, 30});
    // What the program printed becomes the registry file unchanged, so it must print the record
    // and nothing else. The status is tested first, so the output of a failed run is never
    // written.
    if (record.ended.status != 0 || !writeText(devices.phone.file(kApplicationsFile), record.output)) {
        why = "could not register the share-link application in the phone's root";
        return false;
    }
    devices.installed.push_back(std::string("phone: ") + kApplicationsFile);
    if (!writeText(devices.phone.file(kCloudDocument), "Report, second draft\n")) {
        why = "could not write the phone's cloud document";
        return false;
    }
    devices.installed.push_back(std::string("phone: ") + kCloudDocument);
    // Paths are relative to the build's etc/, and only the file name is kept in the device. Both
    // Ferrimond.plist files can share a name because each goes into another device's root.
    const std::pair<Device *, std::string> configurations[] = {
        {&devices.phone, "ferrimond/phone/Ferrimond.plist"},
        {&devices.wrist, "ferrimond/wrist/Ferrimond.plist"},
        {&devices.phone, "motraviad/motraviad.plist"},
        {&devices.phone, "xpc/services/SweeporaSystemFiles.plist"},
        {&devices.phone, "xpc/services/Harbisk.plist"},
    };
    for (const auto &[device, relative] : configurations)
        if (!installConfiguration(devices, *device, relative)) {
            why = "could not install " + relative + " in the " + device->name + "'s root";
            return false;
        }
    if (!installFromLib(devices, devices.phone, "/System/Library/Accounts/Plugins", kAccountsPlugins)) {
        why = "could not install the accounts plug-ins in the phone's root";
        return false;
    }
    // The older document-sync service, which the account-notification plug-in stops.
    if (!installFromLib(devices, devices.phone, "/System/Library/PrivateFrameworks/UbiquitySync.framework",
                        {"UbiquitySync.so"})) {
        why = "could not install the older document-sync service in the phone's root";
        return false;
    }
    if (!installFromLib(devices, devices.phone, "/System/Library/Search/Plugins", kSearchPlugins)) {
        why = "could not install the search plug-in in the phone's root";
        return false;
    }
    if (!installFromLib(devices, devices.wrist, "/System/Library/AccessibilityBundles",
                        kAccessibilityBundles)) {
        why = "could not install the accessibility bundles in the wrist's root";
        return false;
    }
    return true;
}

// Pairs the roots before either launcher runs, starts both launchers, then the wrist peer, and
// last waits for the link. On failure the processes already started are not ended here; shutDown
// does that.
bool boot(Devices &devices, std::string &why) {
    Run paired = runIn(devices.phone, {"farloctl", "pair", devices.phone.root, devices.wrist.root});
    if (paired.ended.status != 0) {
        why = "farloctl pair: " + paired.output;
        return false;
    }
    for (Device *device : {&devices.phone, &devices.wrist})
        if (!startLauncher(*device)) {
            why = "xpclaunch did not start in the " + device->name + "'s root:\n" +
                  readAll(device->launcherLog());
            return false;
        }
    devices.wristPeer =
        spawnTracked(devices.wrist.root, {program("wrist-peer"), "--script", DEVICE_RUNNER_ECHO_SCRIPT},
                     devices.wrist.file("/var/log/wrist-peer.log"));
    // Each poll is a full run of tellisctl that drives the clock itself, with up to 30 s of its
    // own. The blank before "connected" keeps "disconnected" from matching.
    const bool linked = driveUntil([&] {
        Run listed = runIn(devices.phone, {"tellisctl", "devices"}, {}, 30);
        return listed.ended.status == 0 && listed.output.find(" connected") != std::string::npos;
    });
    if (!linked)
        why = "the wrist's messaging daemon did not link to the phone's";
    return linked;
}

namespace {

// Reads the kernel's high-water mark of resident memory. "VmHWM:" is six characters, and atol
// skips the blanks after it and stops at the unit: "VmHWM:   5120 kB" gives 5120. A status without
// the line, as a zombie's, gives 0.
long peakKiB(pid_t pid) {
    std::istringstream status(readAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace

// Adds up the peaks of the wrist peer, both launchers and the processes their logs name. Call it
// before shutDown, which zeroes the pids and ends the processes whose /proc entries are read. The
// peaks may fall at different moments, so the sum can exceed what was in use at once.
long summedPeakKiB(const Devices &devices) {
    long total = peakKiB(devices.wristPeer);
    for (const Device *device : {&devices.phone, &devices.wrist}) {
        total += peakKiB(device->launcher);
        std::istringstream log(readAll(device->launcherLog()));
        // A line such as "launcher: started tellisd as pid 4711" holds both marks; " as pid " is
        // eight characters, so the number starts at `at` + 8.
        for (std::string line; std::getline(log, line);)
            if (const size_t at = line.find(" as pid ");
                at != std::string::npos && line.find(": started ") != std::string::npos)
                total += peakKiB(static_cast<pid_t>(std::atol(line.c_str() + at + 8)));
    }
    return total;
}

// Runs in the reverse of boot's order: the peer, then the wrist's launcher, then the phone's.
// Their pids are 0 afterwards.
void shutDown(Devices &devices) {
    end(devices.wristPeer);
    for (Device *device : {&devices.wrist, &devices.phone})
        end(device->launcher);
}

} // namespace device_runner
