/*
 * Keeps the registered option sets and turns a command line into a plan. Each argument is offered
 * to the sets in turn until one takes it, and the finish hooks run only after the last argument. A
 * reason they leave in plan.invalid refuses the run.
 */
#include "session_plan.h"

namespace diagnostics_session {

namespace {

// The list is a local static, built on first use, so option files can register from their own
// static initialisers in whatever order these run.
std::vector<OptionSet> &sets() {
    static std::vector<OptionSet> registered;
    return registered;
}

} // namespace

bool registerOptionSet(OptionSet set) {
    sets().push_back(std::move(set));
    return true;
}

const std::vector<OptionSet> &optionSets() { return sets(); }

bool parseCommandLine(const std::vector<std::string> &args, SessionPlan &plan, std::string *why) {
    for (size_t i = 0; i < args.size(); ++i) {
        bool taken = false;
        for (const auto &set : sets()) {
            const size_t at = i;
            const auto result = set.parse(args, i, plan, why);
            if (result == ParseResult::Bad)
                return false;
            if (result == ParseResult::Taken) {
                taken = true;
                break;
            }
            // A set may have moved i before answering NotMine; the next set must see the same
            // flag.
            i = at;
        }
        if (!taken) {
            *why = "unknown option " + args[i];
            return false;
        }
    }
    for (const auto &set : sets())
        if (set.finish)
            set.finish(plan);
    if (!plan.invalid.empty()) {
        *why = plan.invalid;
        return false;
    }
    return true;
}

platform::Value command(const char *name, platform::Value extra) {
    extra.set("command", name);
    return extra;
}

platform::Value startTest(int64_t testID, platform::Value data) {
    return command("StartNewTest",
                   platform::Value::dictionary({{"testId", testID}, {"data", std::move(data)}}));
}

} // namespace diagnostics_session
