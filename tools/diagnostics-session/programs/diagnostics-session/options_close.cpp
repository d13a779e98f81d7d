// Closing the session while the one test runs, as a user does: Close, then "Close Diagnostics".
//
//   --close-during-test   with --hardware F --test ID: once the server has started the test, the
//                         application is closed while it waits on the test in its interruptible
//                         back-off, the one wait in which closing cancels the running test
//
// The application cancels its test only while it waits in the back-off that follows the start's
// 5 s (an "Abort" from the server reaches it outside that wait and leaves the test running), so
// the tool holds its clock page still and places the close inside that wait: it lets the start's
// wait begin with time standing until the test plays (the simulated device's volume is set), moves
// the clock 5.5 s on, lets the application come to rest, closes mid-play and keeps time standing
// until the phone reports "Unenroll". No results are asked for. The option implies
// --virtual-clock and refuses --time-scale; the application logs its information lines
// ("VKRLogLevel" 7), so how the test ended can be read from the root's system log (with --keep).
#include "processes.h"
#include "session_plan.h"

#include <testing/diagserver/diagserver_standin.h>

#include <hardware/audio_session.h>

#include <Panelry/remote_driver.h>

#include <foundation/clock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace diagnostics_session {
namespace {

using testing_diagserver::DiagserverStandin;

constexpr auto kStartWaitAndAHalf = std::chrono::milliseconds(5500);

bool closeRequested = false;

bool startAnswered(const DiagserverStandin &server) {
    const auto reports = server.statusReports();
    return std::any_of(reports.begin(), reports.end(), [](const testing_diagserver::StatusReport &report) {
        return report.command["command"].textOr() == "StartNewTest";
    });
}

bool unenrolled(const DiagserverStandin &server) {
    const auto reports = server.statusReports();
    return std::any_of(reports.begin(), reports.end(), [](const testing_diagserver::StatusReport &report) {
        return report.report["clientStatus"].textOr() == "Unenroll";
    });
}

// The simulated device's volume file, which a test that plays writes when it sets its volume
// (platform/hardware's VolumeController).
bool playing() {
    const char *root = std::getenv("DEVICE_ROOT");
    std::error_code error;
    return std::filesystem::exists(std::string(root ? root : "") + hardware::kVolumePath, error);
}

// The application's process, from its launcher's log in the phone's root.
pid_t applicationPid() {
    const char *root = std::getenv("DEVICE_ROOT");
    const std::string log = readFile(std::string(root ? root : "") + "/private/var/log/xpclaunch.log");
    const std::string marker = "started com.corvane.Diagnostics as pid ";
    const size_t at = log.find(marker);
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(log.c_str() + at + marker.size()));
}

// No thread of the process is running or ready to run (every one waits), in two looks 20 ms apart:
// with the clock standing, whatever the last move woke has done its work and waits again.
bool atRest(pid_t pid) {
    auto look = [pid] {
        std::error_code error;
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream in(task.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t name = stat.rfind(')');
            if (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'R')
                return false;
        }
        return !error;
    };
    if (!look())
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return look();
}

// Real-time looks that leave the clock where it is.
bool standingUntil(const std::function<bool()> &done, double realSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool closeDuringTest(const DiagserverStandin &server, Panelry::RemoteDriverClient &driver,
                     const std::function<void(const std::string &)> &say) {
    auto fail = [&](const std::string &why) {
        say("diagnostics-session: " + why);
        return false;
    };
    if (!waitFor([&] { return startAnswered(server); }))
        return fail("the server never started the test");
    const pid_t pid = applicationPid();
    if (pid <= 0)
        return fail("no pid of Diagnostics in its launcher's log");
    // Until the test plays (or real seconds passed: a test that sets no volume), with time
    // standing: the start's wait has begun by then, so it ends within the move below.
    standingUntil(playing, 60);
    if (!standingUntil([&] { return atRest(pid); }, 30))
        return fail("Diagnostics did not come to rest after the start");
    platform::Clock::advance(kStartWaitAndAHalf);
    if (!standingUntil([&] { return atRest(pid); }, 30))
        return fail("Diagnostics did not come to rest in its wait");
    say("driver: closing while the test runs");
    if (!driver.tap("Close").ok())
        return fail("no Close button while the test runs");
    // The sheet is on the screen once the tap's reply came; time still stands, so the application
    // is still inside its wait when the choice reaches it.
    if (!standingUntil([&] { return driver.alertAction("Close Diagnostics").ok(); }, 30))
        return fail("no \"Close Diagnostics\" choice");
    say("driver: tapped Close Diagnostics");
    // Time stands until the phone says it leaves: its wait ends only by the cancelled test's end
    // then, never by running out while the cancel is still under way.
    if (!standingUntil([&] { return unenrolled(server); }, 60))
        return fail("the phone did not leave after the close");
    return true;
}

ParseResult parse(const std::vector<std::string> &args, size_t &i, SessionPlan &plan, std::string *) {
    if (args[i] != "--close-during-test")
        return ParseResult::NotMine;
    closeRequested = true;
    plan.virtualClock = true;
    plan.duringTest = closeDuringTest;
    // The application's log keeps its information lines, so the run's end can be read from it.
    plan.phonePreferences.set("VKRLogLevel", int64_t(7));
    return ParseResult::Taken;
}

void finish(SessionPlan &plan) {
    if (!closeRequested)
        return;
    if (plan.hardware.empty())
        plan.invalid = "--close-during-test needs --hardware F --test ID";
    else if (plan.timeScale > 0)
        plan.invalid = "--close-during-test holds the clock itself (no --time-scale)";
    else
        plan.expectations.push_back("server: clientstatus " + std::string(kPhoneDeviceID) + " Unenroll");
}

const bool kRegistered = registerOptionSet({"close", "[--close-during-test]", parse, finish});

} // namespace
} // namespace diagnostics_session
