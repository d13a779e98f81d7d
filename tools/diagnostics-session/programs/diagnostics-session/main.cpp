// diagnostics-session (what `make diagnostics-session` runs): a whole diagnostics session as
// processes. It makes the phone's (and the wrist's) device root, serves the diagnostics server
// stand-in from this process, starts the wrist's companion and each root's launcher; an unentitled
// opener is refused by the application's launch service, then `diagnostics-open` has the launcher
// start `Diagnostics` with the toolkit's driver socket. Over the driver it agrees to the terms for
// all devices; the server's script runs the stub and relayed tests to "Exit". It prints the server's
// requests, the wrist's messages and how Diagnostics exited; exit 0 when everything came out right.
//
//   diagnostics-session [option sets' flags...]   (see --help)
#include "session.h"
#include "session_plan.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    using namespace diagnostics_session;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--help") {
        std::printf("usage: diagnostics-session");
        for (const auto &set : optionSets())
            std::printf(" %s", set.usage);
        std::printf("\n");
        return 0;
    }
    SessionPlan plan;
    std::string why;
    if (!parseCommandLine(args, plan, &why)) {
        std::fprintf(stderr, "diagnostics-session: %s (see --help)\n", why.c_str());
        return 64;
    }
    return runSession(plan) ? 0 : 1;
}
