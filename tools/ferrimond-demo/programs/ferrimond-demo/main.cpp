// ferrimond-demo (what `make demo-ferrimond` runs): a phone and its wrist device as two fresh device
// roots (mktemp -d) paired for messaging, each with its launcher and messaging daemon, the phone's
// `Ferrimond` from its real configuration, the wrist's crash mover and tasking agent stand-ins. This
// process owns the virtual clock both roots follow and moves it on while it waits.
//
// A hang report written to the wrist's "/Library/Logs/Faultledger/" goes to the phone through
// `Ferrimond clientDirect`: the demo prints the move, the phone's copy with the source's SHA-256, the
// device metadata's keys, both taskings ("-1") and that the wrist's copy is gone. A tasking the
// phone holds for the wrist ("tasking.kov.proxy") is installed through the agent ("SetPref"), and
// with the wrist in `client` mode an entitled local client's transfer request is answered
// {"status":1}. It exits 0 when all of that came out as it should; the roots go when it ends.
//
//   ferrimond-demo [--keep] [--report PATH] [--fault cut-link]
//
// With --report the first pass sends that hang report (one a hang tracer wrote) under its own name
// and prints its first line on both sides. With --fault cut-link the paired link is cut from the
// wrist before the first pass: the wrist's Ferrimond finds no companion and the report waits on the
// wrist; once the link is back the pass sends it, and the phone holds exactly one copy of it.
#include <ProcessKit/process.h>
#include <ProcessKit/road_faults.h>
#include <ProcessKit/run.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>
#include <security/digest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace platform;

namespace {

const std::string kWristKey = "DEMOWRISTKEY01";
const std::string kSystemCrashFolder = "/Library/Logs/Faultledger";
const std::string kCrashFolder = "/var/mobile/Library/Logs/Faultledger";
const std::string kPhoneDeviceFolder = kCrashFolder + "/ProxiedDevice-" + kWristKey;
const std::string kHangLine = R"x({"bug_type":"188","os_version":"Wrist 1.0 (1A1)"})x";
const std::string kStandins = "/var/db/standins";

struct Root {
    std::string name;
    std::string path;
    pid_t launcher = 0;
};

using process_kit::program;

bool gCutLink = false; // --fault cut-link

bool fail(const std::string &why) {
    std::fprintf(stderr, "ferrimond-demo: %s\n", why.c_str());
    return false;
}

// The root this process's file calls go to.
void use(const Root &root) { ::setenv("DEVICE_ROOT", root.path.c_str(), 1); }

std::string hostPath(const Root &root, const std::string &devicePath) {
    use(root);
    return device::hostPath(devicePath, device::FollowLast::No).valueOr(root.path + devicePath);
}

std::string readHost(const std::string &path) { return process_kit::readAll(path); }

bool writeIn(const Root &root, const std::string &path, const std::string &text, uint32_t mode = 0644) {
    use(root);
    return files::createFolder(deletingLastPathComponent(path), true).ok() &&
           files::writeAtomically(path, std::string_view(text), mode).ok();
}

bool writePlistIn(const Root &root, const std::string &path, const Value &value) {
    auto bytes = plist::write(value, plist::Format::XML);
    return bytes.ok() && writeIn(root, path, std::string(bytes->begin(), bytes->end()));
}

// ---- Programs in a root, on this process's clock ----

bool waitAdvancing(const std::function<bool()> &done) {
    return process_kit::waitUntil(done, process_kit::Waiting::MovingClock);
}

// Runs a program of this build in the root to its end while the clock moves; its exit status (-1
// when it did not end normally or in time) and output.
int run(const Root *root, const std::vector<std::string> &command, std::string &output) {
    return process_kit::run(root ? root->path : std::string(), process_kit::inBuild(command), output, {},
                            process_kit::Waiting::MovingClock);
}

using process_kit::stop;

bool startLauncher(Root &root) {
    const std::string log = hostPath(root, "/var/log/xpclaunch.log");
    root.launcher =
        process_kit::startLauncher(root.path, log, {}, process_kit::Waiting::MovingClock, seconds(300));
    return root.launcher > 0 ||
           fail("xpclaunch did not start in the " + root.name + "'s root:\n" + readHost(log));
}

// ---- The two devices ----

Value serviceEntry(const std::string &name, const std::string &service) {
    return Value::dictionary({{"name", name},
                              {"program", program(name)},
                              {"services", Value::array({Value(service)})},
                              {"runAtLoad", name == "tellisd"}});
}

std::optional<Value> launchConfiguration(const std::string &device) {
    const std::string text =
        readHost(std::string(FERRIMOND_DEMO_LAUNCH_DIR) + "/" + device + "/Ferrimond.plist");
    auto config = plist::readValue(Data(text.begin(), text.end()));
    return config.ok() ? std::optional<Value>(*config) : std::nullopt;
}

bool setUpDevices(Root &phone, Root &wrist) {
    const Value ferrimond = Value::dictionary(
        {{"com.corvane.private.tellis.messaging", Value::array({"com.corvane.private.tinsmel.ferrimond"})},
         {"com.corvane.OTATaskingAgent.client", true}});
    const Value version = Value::dictionary(
        {{"ProductName", "Wrist"}, {"ProductVersion", "1.0"}, {"ProductBuildVersion", "1A1"}});
    bool ok = true;
    for (Root *root : {&phone, &wrist}) {
        use(*root);
        ok = ok && device::prepareLayout().ok() &&
             writeIn(*root, "/etc/passwd",
                     "root:*:0:0:System Administrator:/var/root:/bin/sh\n"
                     "mobile:*:501:501:Mobile User:/var/mobile:/bin/sh\n") &&
             files::createFolder("/var/mobile", true).ok() &&
             writePlistIn(*root, "/System/Library/SystemVersion.plist", version);
        // Ferrimond on both ends; on the phone this demo's local client (xpcctl) asks for transfers.
        Value table = Value::dictionary({{program("Ferrimond"), ferrimond}});
        if (root == &phone)
            table.set(program("xpcctl"), Value::dictionary({{"com.corvane.Ferrimond.client", true}}));
        else if (gCutLink)
            table.set(program("tellisctl"), Value::dictionary({{"com.corvane.private.tellis.faults", true}}));
        ok = ok && writePlistIn(*root, "/etc/xpc/entitlements.plist", table);
    }
    ok = ok &&
         writePlistIn(phone, "/System/Library/Tessivo/DeviceProperties.plist",
                      Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-PHONE-0001"},
                                         {"DeviceName", "Demo Phone"},
                                         {"ProductType", "Phone12,1"},
                                         {"SerialNumber", "DEMOPHONE01"}})) &&
         writePlistIn(wrist, "/System/Library/Tessivo/DeviceProperties.plist",
                      Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-WRIST-0002"},
                                         {"InverseDeviceID", kWristKey},
                                         {"DeviceName", "Demo Wrist"},
                                         {"ProductType", "Watch5,2"},
                                         {"SerialNumber", "DEMOWRIST02"},
                                         {"InternalBuild", false},
                                         {"BatteryIsCharging", true},
                                         {"BatteryCurrentCapacity", 80}}));
    if (!ok)
        return fail("cannot lay out the roots");
    std::string output;
    if (run(nullptr, {"farloctl", "pair", phone.path, wrist.path}, output) != 0)
        return fail("farloctl pair: " + output);
    auto phoneConfig = launchConfiguration("phone"), wristConfig = launchConfiguration("wrist");
    if (!phoneConfig || !wristConfig)
        return fail("no launcher configuration in " FERRIMOND_DEMO_LAUNCH_DIR);
    const std::string services = "/etc/xpc/services/";
    for (Root *root : {&phone, &wrist})
        ok = ok &&
             writePlistIn(*root, services + "tellisd.plist", serviceEntry("tellisd", "com.corvane.tellisd"));
    ok = ok && writePlistIn(phone, services + "Ferrimond.plist", *phoneConfig) &&
         writePlistIn(wrist, services + "Ferrimond.plist", *wristConfig) &&
         writePlistIn(wrist, services + "crash_mover.plist",
                      serviceEntry("crash_mover", "com.corvane.crash_mover")) &&
         writePlistIn(wrist, services + "OTATaskingAgent.plist",
                      serviceEntry("OTATaskingAgent", "com.corvane.OTATaskingAgent"));
    if (!ok)
        return fail("cannot write the launcher configurations");
    std::printf("paired %s (phone) and %s (wrist)\n", phone.path.c_str(), wrist.path.c_str());
    return true;
}

// Whether the phone's messaging daemon sees the wrist linked, as it says after `want` came true.
bool waitLinked(Root &phone, bool want) {
    std::string devices;
    return waitAdvancing([&] {
               return run(&phone, {"tellisctl", "devices"}, devices) == 0 &&
                      (devices.find(" connected") != std::string::npos) == want;
           }) ||
           fail(std::string("the devices did not ") + (want ? "link: " : "unlink: ") + devices);
}

bool startLinked(Root &phone, Root &wrist) {
    if (!startLauncher(phone) || !startLauncher(wrist))
        return false;
    return waitLinked(phone, true);
}

// ---- The three passes ----

std::string hex(const Data &bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::string sha256Of(const std::string &text) { return hex(security::sha256(security::bytesOf(text))); }

bool clientDirect(Root &wrist) {
    std::string output;
    std::printf("$ Ferrimond clientDirect   (wrist)\n");
    int status = run(&wrist, {"Ferrimond", "clientDirect"}, output);
    std::printf("%s", output.c_str());
    return status == 0 || fail("Ferrimond clientDirect ended with " + std::to_string(status));
}

std::vector<std::string> requestLines(const Root &root, const std::string &standin) {
    std::vector<std::string> lines;
    std::ifstream in(hostPath(root, kStandins + "/" + standin + ".jsonl"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// The hang report the pass sends: a made-up one, or one a hang tracer wrote (--report PATH).
std::string gReportFile;

// The paired link cut from the wrist's end (its daemon closes the link and stops dialing) or given back.
bool setLink(Root &phone, Root &wrist, bool up) {
    std::string output;
    const char *action = up ? "relink" : "unlink";
    std::printf("$ tellisctl fault %s   (wrist)\n", action);
    if (run(&wrist, {"tellisctl", "fault", action}, output) != 0)
        return fail(std::string("tellisctl fault ") + action + ": " + output);
    return waitLinked(phone, up);
}

// --fault cut-link: a run of the wrist's Ferrimond while the link is cut leaves the report where
// it is, on the wrist only; then the link comes back.
bool sendAcrossACut(Root &phone, Root &wrist, const std::string &name) {
    if (!setLink(phone, wrist, false))
        return false;
    std::printf("fault: the paired link is cut\n");
    if (!clientDirect(wrist))
        return false;
    const bool waits = std::filesystem::exists(hostPath(wrist, kSystemCrashFolder + "/" + name)) &&
                       !std::filesystem::exists(hostPath(phone, kPhoneDeviceFolder + "/" + name));
    std::printf("wrist: %s/%s %s\n", kSystemCrashFolder.c_str(), name.c_str(),
                waits ? "waits while the link is cut" : "DID NOT WAIT for the link");
    if (!waits)
        return fail("the report moved while the link was cut");
    if (!setLink(phone, wrist, true))
        return false;
    std::printf("fault: the paired link is back\n");
    return true;
}

// The copies of the report `name` the phone holds (a second one would be stored under a name of its own).
size_t copiesOnPhone(Root &phone, const std::string &name) {
    const std::string stem = std::filesystem::path(name).stem().string();
    size_t copies = 0;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(hostPath(phone, kPhoneDeviceFolder), error))
        copies += entry.path().filename().string().rfind(stem, 0) == 0;
    return copies;
}

bool reportPass(Root &phone, Root &wrist) {
    std::string name = "Demo-2026-12-28-050000.ips";
    std::string report = kHangLine + "\nIncident Identifier: DEMO-HANG-0001\nDuration: 2.41s\n";
    if (!gReportFile.empty()) {
        name = std::filesystem::path(gReportFile).filename().string();
        report = readHost(gReportFile);
        if (report.empty())
            return fail("cannot read the hang report " + gReportFile);
    }
    if (!writeIn(wrist, kSystemCrashFolder + "/" + name, report))
        return fail("cannot write the hang report");
    const std::string source = sha256Of(report);
    std::printf("wrist: %s/%s (SHA-256 %s)\n", kSystemCrashFolder.c_str(), name.c_str(), source.c_str());
    if (gCutLink && !sendAcrossACut(phone, wrist, name))
        return false;
    if (!clientDirect(wrist))
        return false;
    for (const auto &line : requestLines(wrist, "crash_mover"))
        std::printf("crash_mover: %s\n", line.c_str());
    // The mover took it out of the system folder into the one Ferrimond sends from.
    if (std::filesystem::exists(hostPath(wrist, kSystemCrashFolder + "/" + name)))
        return fail("the crash mover left the report in " + kSystemCrashFolder);
    std::printf("moved: %s/%s -> %s/%s\n", kSystemCrashFolder.c_str(), name.c_str(), kCrashFolder.c_str(),
                name.c_str());
    const std::string landed = hostPath(phone, kPhoneDeviceFolder + "/" + name);
    const std::string metadataPath = hostPath(phone, kPhoneDeviceFolder + "/deviceMetadata.proxy");
    if (!waitAdvancing(
            [&] { return std::filesystem::exists(landed) && std::filesystem::exists(metadataPath); }))
        return fail("the report or the metadata did not reach the phone");
    const std::string copy = sha256Of(readHost(landed));
    std::printf("phone: ProxiedDevice-%s/%s (SHA-256 %s, %s)\n", kWristKey.c_str(), name.c_str(),
                copy.c_str(), copy == source ? "same as the source" : "DIFFERS from the source");
    if (!gReportFile.empty())
        std::printf("wrist: first line %s\nphone: first line %s\n", firstLine(report).c_str(),
                    firstLine(readHost(landed)).c_str());
    if (gCutLink) {
        const size_t copies = copiesOnPhone(phone, name);
        std::printf(
            "phone: %zu cop%s of %s; %s\n", copies, copies == 1 ? "y" : "ies", name.c_str(),
            process_kit::describe(process_kit::linkReceipts(readHost(hostPath(phone, "/var/log/system.log"))))
                .c_str());
        if (copies != 1)
            return fail("the phone holds " + std::to_string(copies) + " copies of the report");
    }
    const std::string metadataText = readHost(metadataPath);
    auto metadata = plist::readValue(Data(metadataText.begin(), metadataText.end()));
    if (!metadata.ok() || !metadata->isDictionary())
        return fail("deviceMetadata.proxy is no dictionary");
    std::string keys;
    for (const auto &[key, value] : *metadata->asDictionary())
        keys += (keys.empty() ? "" : ", ") + key;
    std::printf("phone: deviceMetadata.proxy keys: %s\n", keys.c_str());
    bool taskings = true;
    for (const char *routing : {"da2", "kov"}) {
        std::string output;
        taskings = run(&wrist, {"Ferrimond", "taskingId", routing}, output) == 0 &&
                   output.find(": -1") != std::string::npos && taskings;
        std::printf("wrist: %s", output.c_str());
    }
    const bool gone =
        waitAdvancing([&] { return !std::filesystem::exists(hostPath(wrist, kCrashFolder + "/" + name)); });
    std::printf("wrist: %s/%s %s\n", kCrashFolder.c_str(), name.c_str(), gone ? "is gone" : "is STILL THERE");
    return (copy == source && taskings && gone) || fail("the report pass did not come out as it should");
}

bool taskingPass(Root &phone, Root &wrist) {
    const Value tasking = Value::dictionary(
        {{"taskingID", "kov-demo-1"},
         {"proxyingDeviceTimeAtReceipt", Clock::now().secondsSinceReferenceDate},
         {"payload",
          Value::array({Value::dictionary(
              {{"User", "mobile"}, {"Domain", "com.corvane.demo"}, {"Key", "DemoLevel"}, {"Value", 3}})})},
         {"taskingDigest", "demo-digest"}});
    if (!writePlistIn(phone, kPhoneDeviceFolder + "/tasking.kov.proxy", tasking))
        return fail("cannot write the tasking");
    std::printf("phone: ProxiedDevice-%s/tasking.kov.proxy holds kov-demo-1\n", kWristKey.c_str());
    // A report to send keeps the job open until the phone's taskings, answered before its receipt, are in.
    if (!writeIn(wrist, kCrashFolder + "/Demo-2026-12-28-051000.ips",
                 kHangLine + "\nIncident Identifier: DEMO-HANG-0002\n"))
        return fail("cannot write the second report");
    if (!clientDirect(wrist))
        return false;
    // The phone's answer reaches the wrist's Ferrimond that its launcher starts for it.
    std::vector<std::string> requests;
    bool set = waitAdvancing([&] {
        requests = requestLines(wrist, "OTATaskingAgent");
        for (const auto &line : requests)
            if (line.find("SetPref") != std::string::npos && line.find("DemoLevel") != std::string::npos)
                return true;
        return false;
    });
    for (const auto &line : requests)
        std::printf("OTATaskingAgent: %s\n", line.c_str());
    std::string output;
    bool installed = waitAdvancing([&] {
        return run(&wrist, {"Ferrimond", "taskingId", "kov"}, output) == 0 &&
               output.find("kov-demo-1") != std::string::npos;
    });
    std::printf("$ Ferrimond taskingId kov   (wrist)\n%s", output.c_str());
    return (set && installed) || fail("the tasking was not installed");
}

bool requestPass(Root &phone, Root &wrist) {
    const std::string name = "Demo-2026-12-28-051500.ips";
    if (!writeIn(wrist, kCrashFolder + "/" + name, kHangLine + "\nIncident Identifier: DEMO-HANG-0003\n"))
        return fail("cannot write the third report");
    const std::string request = R"({"action":"requestLogTransfer","logGroup":10})";
    std::printf("$ xpcctl send com.corvane.Ferrimond.client '%s'   (phone)\n", request.c_str());
    std::string output;
    int status = run(&phone, {"xpcctl", "send", "com.corvane.Ferrimond.client", request}, output);
    std::printf("%s", output.c_str());
    const bool landed = std::filesystem::exists(hostPath(phone, kPhoneDeviceFolder + "/" + name));
    std::printf("phone: ProxiedDevice-%s/%s %s\n", kWristKey.c_str(), name.c_str(),
                landed ? "arrived" : "is MISSING");
    return (status == 0 && output.find(R"({"status":1})") != std::string::npos && landed) ||
           fail("the local client's request was not answered {\"status\":1}");
}

} // namespace

int main(int argc, char **argv) {
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
            gReportFile = argv[++i];
        } else if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc &&
                   std::strcmp(argv[i + 1], "cut-link") == 0) {
            gCutLink = true;
            ++i;
        } else {
            std::fprintf(stderr, "usage: ferrimond-demo [--keep] [--report PATH] [--fault cut-link]\n");
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Root phone, wrist;
    phone.name = "phone";
    wrist.name = "wrist";
    if (!process_kit::temporaryFolders("ferrimond-demo", {&phone.path, &wrist.path}))
        return 1;
    // This process owns the clock the launchers and their programs follow.
    ::setenv("DEVICE_CLOCK", (phone.path + "/.device-clock").c_str(), 1);
    Clock::useVirtual(Date{788918400.0});
    bool ok = setUpDevices(phone, wrist) && startLinked(phone, wrist) && reportPass(phone, wrist) &&
              taskingPass(phone, wrist) && requestPass(phone, wrist);
    stop(wrist.launcher);
    stop(phone.launcher);
    if (keep)
        std::printf("roots kept: %s %s\n", phone.path.c_str(), wrist.path.c_str());
    else
        for (Root *root : {&phone, &wrist})
            std::filesystem::remove_all(root->path);
    std::printf(ok ? "ferrimond-demo: done\n" : "ferrimond-demo: failed\n");
    return ok ? 0 : 1;
}
