// The session's own options and its default plan: the phone runs a presence stub and a stub that
// writes a result file, the wrist a relayed test whose results name a file, then both exit.
//
//   --virtual-clock   every program follows a clock page this tool owns and moves
//   --keep            the device roots stay (their paths are printed)
//   --phone-only      no wrist device: the phone alone is paired with nothing
#include "session_plan.h"

namespace diagnostics_session {
namespace {

using platform::Value;

ParseResult parse(const std::vector<std::string> &args, size_t &i, SessionPlan &plan, std::string *) {
    const std::string &flag = args[i];
    if (flag == "--virtual-clock")
        plan.virtualClock = true;
    else if (flag == "--keep")
        plan.keepRoots = true;
    else if (flag == "--phone-only")
        plan.wrist = false;
    else
        return ParseResult::NotMine;
    return ParseResult::Taken;
}

void finish(SessionPlan &plan) {
    if (plan.phoneCommands.empty()) {
        plan.phoneCommands = {
            command("UpdateUI", Value::dictionary({{"data", Value::dictionary({{"viewTitle", "Running"}})}})),
            startTest(2749, Value::dictionary({{"predicates", Value::dictionary({{"type", "WiFi"}})}})),
            command("SendTestResults"),
            startTest(3909),
            command("SendTestResults"),
            command("Exit"),
        };
        plan.stubRules.set("3909", Value::dictionary({{"fileBytes", 2048}}));
        plan.expectations.push_back("server: results test 2749");
        plan.expectations.push_back("server: upload test 3909");
    }
    if (plan.wrist && plan.wristCommands.empty()) {
        plan.wristCommands = {
            command("UpdateUI", Value::dictionary({{"data", Value::dictionary({{"viewTitle", "Running"}})}})),
            startTest(3733),
            command("SendTestResults"),
            command("Exit"),
        };
        plan.expectations.push_back("server: upload test 3733");
    }
}

const bool kRegistered =
    registerOptionSet({"session", "[--virtual-clock] [--keep] [--phone-only]", parse, finish});

} // namespace
} // namespace diagnostics_session
