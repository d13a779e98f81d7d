#include "session.h"

#include "device_logs.h"
#include "phone_root.h"
#include "processes.h"
#include "upload_listing.h"
#include "wrist_root.h"

#include <VKRLaunchService.h>

#include <testing/diagserver/child_process.h>
#include <testing/diagserver/diagserver_standin.h>
#include <testing/hardware_devices.h>

#include <Panelry/remote_driver.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace diagnostics_session {

using platform::Value;

namespace {

// A path inside the device: play hands it to the launcher's environment as it is, while drive
// turns it into a host path before connecting.
constexpr const char *kDriverSocket = "/tmp/diagnostics.sock";

// The lines said so far, in order; runSession searches them for the plan's expectations.
std::vector<std::string> gOutput;

void say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    gOutput.push_back(line);
}

bool fail(const std::string &why) {
    say("diagnostics-session: " + why);
    return false;
}

// mkdtemp replaces the six X's in place, so `path` then names the folder it created. An empty
// string means that it failed.
std::string makeRoot(const char *name) {
    std::string path =
        std::filesystem::temp_directory_path().string() + "/diagnostics-session-" + name + "-XXXXXX";
    return ::mkdtemp(path.data()) ? path : std::string();
}

std::string launcherLog(const std::string &root) { return readFile(root + "/private/var/log/xpclaunch.log"); }

pid_t startLauncher(const std::string &root, const std::vector<std::string> &environment) {
    const pid_t pid =
        spawnIn(root, {buildProgram("xpclaunch")}, root + "/private/var/log/xpclaunch.log", environment);
    // The root is freshly made, so a "ready" in the log can only come from this start. 0 stands
    // for failure, as stopProcess also leaves it.
    if (pid <= 0 || !waitFor([&] { return launcherLog(root).find("ready") != std::string::npos; }))
        return 0;
    return pid;
}

// The server's view of the run, one line per request.
void printServer(const testing_diagserver::DiagserverStandin &server) {
    // Expectations are compared with the beginnings of these lines. "server: upload test 3909" is
    // met by the upload line below whatever name and size follow, so a change of wording or order
    // here breaks the plans that expect it.
    for (const auto &report : server.statusReports())
        say("server: clientstatus " + report.deviceId + " " + report.report["clientStatus"].textOr() +
            " -> " + report.command["command"].textOr());
    for (const auto &results : server.results()) {
        say("server: results test " + std::to_string(results["test"].asInt64().value_or(0)));
        auto record = platform::json::write(results["results"]);
        say("results: " + (record.ok() ? *record : results["results"].description()));
    }
    for (const auto &upload : server.uploads()) {
        say("server: upload test " + std::to_string(upload.test) + " " + upload.name + " " +
            std::to_string(upload.size) + " bytes" + (upload.matches ? "" : " (digest wrong)"));
        say("upload: " + upload.name + " size " + std::to_string(upload.size) + " md5 " + upload.md5);
        const ArchiveListing listing = listArchive(upload.path);
        for (const auto &entry : listing.entries)
            say("upload entry: " + entry);
        if (listing.isArchive && !listing.complete)
            say("upload: " + upload.name + " ends before its archive does");
    }
    for (const auto &violation : server.violations())
        say("server: violation " + violation);
}

// The launcher's line about the application's end ("exited with status N"), once there is one.
std::optional<int> applicationExit(const std::string &root) {
    // No value means the log has no line about the application yet, which keeps play waiting. -1
    // means there is a line but it gives no exit status, and play counts that as a failure.
    const std::string log = launcherLog(root);
    const std::string marker = "com.corvane.Diagnostics (pid ";
    const size_t at = log.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    // Without a newline the count is larger than what is left, and substr then takes the rest of
    // the log.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    const size_t status = line.find("exited with status ");
    if (status == std::string::npos)
        return -1;
    // 19 is the length of "exited with status ", so atoi starts at the number: "exited with status
    // 3" gives 3.
    return std::atoi(line.c_str() + status + 19);
}

// The script's requests in turn, each reply printed; a request refused ends the script as a failure.
bool playScript(const std::string &path, Panelry::RemoteDriverClient &driver) {
    std::ifstream in(path);
    std::string line;
    // Blank lines are counted too, so the number in a message is the line's number in the script.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto request = platform::json::read(line);
        if (!request.ok() || !request->isDictionary())
            return fail("--drive line " + std::to_string(number) + " is no JSON object");
        say("driver: > " + line);
        auto reply = driver.request(*request);
        // A failed request carries its error into `text`, so the reply line below is printed in
        // either case before the script ends.
        auto text = reply.ok() ? platform::json::write(*reply) : platform::Result<std::string>(reply.error());
        say("driver: < " + (text.ok() ? *text : text.error().description()));
        if (!reply.ok() || (*reply)["ok"] != platform::Value(true))
            return fail("driver request " + std::to_string(number) + " failed");
    }
    return true;
}

// The simulated device, its logs and the server's assets, as the plan names them.
bool layOutHardware(const SessionPlan &plan, testing_diagserver::DiagserverStandin &server) {
    if (!plan.hardware.empty()) {
        auto installed = testing_hardware::installDevice(plan.hardware);
        if (!installed.ok())
            return fail("cannot install " + plan.hardware + ": " + installed.error().description());
        say("phone: hardware " + plan.hardware);
    }
    std::string why;
    if (!plan.logs.empty() && !installDeviceLogs(plan.logs, &why))
        return fail("cannot install the logs of " + plan.logs + ": " + why);
    if (!plan.assets.empty()) {
        std::error_code error;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(plan.assets, error)) {
            if (!entry.is_regular_file(error))
                continue;
            // The path below the folder becomes the asset's name: with assets in D, the file
            // D/a/b.bin is served as "a/b.bin".
            const std::string name = std::filesystem::relative(entry.path(), plan.assets).string();
            server.putAssetFile(name, entry.path().string());
            say("server: asset " + name);
        }
        // A folder that cannot be opened gives an empty loop rather than an exception, so the
        // error has to be looked at here.
        if (error)
            return fail("cannot read the assets of " + plan.assets + ": " + error.message());
    }
    return true;
}

// True while a device's newest report says its test is in progress: then the device only waits on
// the test, and the one-test road answers each such report with Continue, which a reply that a slow
// process takes too long for only repeats.
bool aTestInProgress(const testing_diagserver::DiagserverStandin &server) {
    // Later reports overwrite earlier ones, which relies on the server listing them oldest first.
    // A phone that reported TestInProgress and then TestCompleted no longer counts, but a wrist
    // still in its test keeps the result true.
    std::map<std::string, std::string> newest;
    for (const auto &report : server.statusReports())
        newest[report.deviceId] = report.report["clientStatus"].textOr();
    return std::any_of(newest.begin(), newest.end(),
                       [](const auto &device) { return device.second == "TestInProgress"; });
}

// Agrees to the terms, then (with a time scale) sets the clock page moving before the script plays:
// the launch's waits stay on the tool's looks, so a slow start cannot run their time out. The page
// moves at the scale only while a test is in progress and as fast as real time otherwise, so the
// application's request time-outs (60 s) stay a minute of real time whenever an answer is not to
// be given twice (the scripted command, the results' upload).
bool drive(const SessionPlan &plan, const testing_diagserver::DiagserverStandin &server,
           std::optional<ClockMover> &mover) {
    auto socket = platform::device::hostPath(kDriverSocket);
    std::unique_ptr<Panelry::RemoteDriverClient> driver;
    // The socket appears only once the application has started, so connecting is tried again on
    // each look, for up to 60 real seconds. The client of the successful try is kept for the rest
    // of the function.
    if (!socket.ok() || !waitFor([&] {
            auto client = Panelry::RemoteDriverClient::connect(*socket);
            if (client.ok())
                driver = std::move(*client);
            return client.ok();
        }))
        return fail("Diagnostics serves no driver at " + std::string(kDriverSocket));
    // Reads the screen's dump again on each look until the text is in it; a failed dump just
    // counts as not yet.
    auto shows = [&](const std::string &text) {
        return waitFor([&] {
            auto dump = driver->dump();
            return dump.ok() && dump->find(text) != std::string::npos;
        });
    };
    if (!shows("[Agree]") || !driver->tap("Agree").ok())
        return fail("the terms were not shown");
    say("driver: tapped Agree");
    if (plan.wrist) {
        if (!shows("All Devices") || !driver->alertAction("All Devices").ok())
            return fail("no question which devices take part");
        say("driver: tapped All Devices");
    }
    // The mover lives in the caller's variable, so it goes on after this function returns and
    // covers the wait for the application's exit. Its thread reads the server through a reference,
    // so it has to be gone before the server is.
    if (plan.timeScale > 0)
        mover.emplace(plan.timeScale, [&server] { return aTestInProgress(server); });
    if (!plan.driveScript.empty() && !playScript(plan.driveScript, *driver))
        return false;
    // A plan without a duringTest step succeeds here. One that has it gets `say`, so its lines can
    // meet expectations as well.
    return !plan.duringTest || plan.duringTest(server, *driver, say) ||
           fail("the test was not closed while it ran");
}

bool play(const SessionPlan &plan, const std::string &phoneRoot, WristSide *wrist) {
    // Comes first because the phone's preferences need its base URL and layOutHardware registers
    // the assets with it.
    auto server = testing_diagserver::DiagserverStandin::start();
    server->setDeviceIdentifier(kPhoneSerial, kPhoneDeviceID);
    server->scriptStatus(kPhoneDeviceID, plan.phoneCommands);
    for (const auto &[status, answer] : plan.phoneStatusAnswers)
        server->scriptStatusFor(kPhoneDeviceID, status, answer);
    if (plan.wrist) {
        server->setDeviceIdentifier(kWristSerial, kWristDeviceID);
        server->scriptStatus(kWristDeviceID, plan.wristCommands);
    }
    say("diagserver stand-in at " + server->baseURL());
    // Both layouts come before the launcher starts, so it finds its configuration, the
    // entitlements and the device's files in place.
    if (!layOutPhone(plan, server->baseURL()) || !layOutHardware(plan, *server))
        return false;
    if (wrist && !wrist->layOut(phoneRoot))
        return false;

    const std::string driverEnv = std::string(Panelry::kDriverSocketEnvironment) + "=" + kDriverSocket;
    pid_t phoneLauncher = startLauncher(phoneRoot, {driverEnv});
    if (!phoneLauncher)
        return fail("xpclaunch did not start in the phone's root");
    say("phone: xpclaunch serves " + std::string(Diagnostics::kVKRLaunchServiceName));
    // Until here a failure returns at once; from here on, with the launcher running, it only
    // clears `ok`, so that the reports and the stops below still run.
    bool ok = !wrist || wrist->start();

    const std::string url = std::string("corvane-diagnostics://") + kSessionID;
    if (ok) {
        // The tool has no entitlement of its own, so this request must come back with EPERM. An
        // open that succeeds (0) fails the session just as an error in sending does.
        auto refused =
            Diagnostics::VKRSendOpenURL(Diagnostics::kVKRLaunchServiceName, url, std::chrono::seconds(30));
        ok = refused.ok() && *refused == EPERM;
        say(std::string("unentitled opener: ") +
            (refused.ok() ? (*refused ? std::strerror(*refused) : "opened") : refused.error().description()));
    }
    if (ok) {
        // The same URL through the entitled opener, which must exit with 0.
        testing_diagserver::ChildProcess open({buildProgram("diagnostics-open"), url});
        auto [lines, status] = open.finish();
        for (const auto &line : lines)
            say("diagnostics-open: " + line);
        ok = status == 0 || fail("diagnostics-open exited " + std::to_string(status));
    }
    std::optional<ClockMover> mover;
    ok = ok && drive(plan, *server, mover);
    std::optional<int> exited;
    // The look stores the status it finds, so `exited` holds it after the wait and stays empty if
    // the 120 real seconds run out.
    if (ok && !waitFor([&] { return (exited = applicationExit(phoneRoot)).has_value(); }, 120))
        ok = fail("Diagnostics did not exit");
    // Ends and joins the mover's thread, which reads the server's reports, before the results are
    // printed and the server stops.
    mover.reset();
    // Printed after a failure too, so the output shows how far the devices got.
    printServer(*server);
    if (wrist)
        wrist->report(say);
    if (exited)
        say("Diagnostics exited " + std::to_string(*exited));
    // An empty `exited` does not equal 0, so a missing exit fails here just as -1 or another
    // status does.
    ok = ok && exited == 0;
    if (wrist)
        wrist->stop();
    // The launchers are stopped before the server, so the programs do not lose it while they still
    // run.
    stopProcess(phoneLauncher);
    server->stop();
    if (!ok)
        std::fprintf(stderr, "phone launcher log:\n%s\n", launcherLog(phoneRoot).c_str());
    return ok;
}

} // namespace

bool runSession(const SessionPlan &plan) {
    const std::string phoneRoot = makeRoot("phone");
    if (phoneRoot.empty())
        return fail("cannot make the phone's root");
    ::setenv("DEVICE_ROOT", phoneRoot.c_str(), 1);
    // Set before a program is started, so the programs inherit the clock page's path. The fixed
    // date makes each virtual run begin at the same moment.
    if (plan.virtualClock) {
        ::setenv("DEVICE_CLOCK", (phoneRoot + "/.session-clock").c_str(), 1);
        platform::Clock::useVirtual(platform::Date{788918400.0});
    }
    std::unique_ptr<WristSide> wrist = plan.wrist ? WristSide::make(makeRoot("wrist"), plan) : nullptr;
    say("phone root " + phoneRoot + (wrist ? ", wrist root " + wrist->root() : std::string()));
    // A plan that wants a wrist but got none fails without playing; the expectations are still
    // checked and the phone's root still removed.
    bool ok = (!plan.wrist || wrist) && play(plan, phoneRoot, wrist.get());
    for (const auto &expected : plan.expectations) {
        std::vector<std::string> anyOf;
        // Splits an expectation at its newlines into alternatives, one of which is enough. In
        // "server: results test 12\nserver: upload test 12" the newline is at 23, so the pieces
        // start at 0 and 24; the second ends at the size, 46, and `at` becomes 47, which ends the
        // loop.
        for (size_t at = 0; at <= expected.size();) {
            const size_t end = std::min(expected.find('\n', at), expected.size());
            anyOf.push_back(expected.substr(at, end - at));
            at = end + 1;
        }
        // rfind with position 0 matches only at the start of a line. A missing expectation does
        // not end the loop, so each one that is missing gets its own message.
        if (std::find_if(gOutput.begin(), gOutput.end(), [&](const std::string &line) {
                return std::any_of(anyOf.begin(), anyOf.end(),
                                   [&](const std::string &one) { return line.rfind(one, 0) == 0; });
            }) == gOutput.end())
            ok = fail("missing \"" + expected + "\"");
    }
    // The clock page lies in the phone's root, so the tool goes back to the real clock before that
    // folder is removed.
    if (plan.virtualClock)
        platform::Clock::useReal();
    if (!plan.keepRoots) {
        std::error_code ignored;
        std::filesystem::remove_all(phoneRoot, ignored);
        if (wrist)
            std::filesystem::remove_all(wrist->root(), ignored);
    }
    say(ok ? "diagnostics-session: done" : "diagnostics-session: FAILED");
    return ok;
}

} // namespace diagnostics_session
