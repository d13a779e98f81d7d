// What one run of diagnostics-session plays: the server's commands per device, the stub tests'
// rules, and what the run must see before it counts as done. Option sets fill the plan from the
// command line; each lives in a source file of its own and registers itself here.
//
// Adding an option set: a new options_<name>.cpp in this folder with
//     static const bool kRegistered = registerOptionSet({"<name>", "<usage line>", parse});
// where `parse` takes the flag at args[i] (moving i past its values) into the plan and answers
// Taken, NotMine or Bad (with the reason in *why). Sets are asked in their registration order.
#pragma once

#include <foundation/value.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_diagserver {
class DiagserverStandin;
}
namespace Panelry {
class RemoteDriverClient;
}

namespace diagnostics_session {

inline constexpr const char *kPhoneSerial = "F2LPHONE0001";
inline constexpr const char *kPhoneDeviceID = "D-PHONE";
inline constexpr const char *kWristSerial = "FHWRIST00042";
inline constexpr const char *kWristDeviceID = "D-WRIST";
inline constexpr const char *kSessionID = "SESSION-DEMO-1";

struct SessionPlan {
    bool virtualClock = false;
    bool keepRoots = false;
    bool wrist = true;
    // statusResponse objects per device identifier, answered in turn.
    std::vector<platform::Value> phoneCommands;
    std::vector<platform::Value> wristCommands;
    // The phone's answers to a reported status, whenever it is reported (before the commands in turn).
    std::map<std::string, platform::Value> phoneStatusAnswers;
    // The stub tests' rules ("/etc/diagnostics/stub-tests.json").
    platform::Value stubRules = platform::Value::dictionary();
    // What the wrist companion answers beyond its defaults (its script's "tests" entry).
    platform::Value wristTests = platform::Value::dictionary();
    // Lines of the run's output each plan expects (checked at the end); one may name alternatives,
    // one per line.
    std::vector<std::string> expectations;
    // A run on a simulated device (options_hardware.cpp): its description installed into the phone's
    // root, host folders of downloadable assets and of device logs, a file of driver requests (one
    // JSON object a line) played once the terms are agreed.
    std::string hardware;
    std::string assets;
    std::string logs;
    std::string driveScript;
    // How fast the tool moves its clock page against real time (implies the virtual clock); 0 moves
    // it only while the tool waits, 20 ms a look.
    double timeScale = 0;
    // The application's preferences the phone's root starts with, beyond the server's.
    platform::Value phonePreferences = platform::Value::dictionary();
    // What the tool does while the one test runs, after the drive script (options_close.cpp): given
    // the server, the application's driver and the tool's output; false fails the run. A plan with
    // it asks for no results (it names what it expects itself).
    std::function<bool(const testing_diagserver::DiagserverStandin &server,
                       Panelry::RemoteDriverClient &driver,
                       const std::function<void(const std::string &line)> &say)>
        duringTest;
    // Why the flags read cannot make a run (set by a set's finish; empty when they can).
    std::string invalid;
};

enum class ParseResult { Taken, NotMine, Bad };

struct OptionSet {
    const char *name;
    const char *usage;
    std::function<ParseResult(const std::vector<std::string> &args, size_t &i, SessionPlan &plan,
                              std::string *why)>
        parse;
    // Fills in what the set adds once every flag is read (may be empty).
    std::function<void(SessionPlan &plan)> finish;
};

bool registerOptionSet(OptionSet set);
const std::vector<OptionSet> &optionSets();

// Reads the command line into a plan; false with the reason on a flag no set takes.
bool parseCommandLine(const std::vector<std::string> &args, SessionPlan &plan, std::string *why);

// statusResponse builders.
platform::Value command(const char *name, platform::Value extra = platform::Value::dictionary());
platform::Value startTest(int64_t testID, platform::Value data = platform::Value::dictionary());

} // namespace diagnostics_session
