// ax-host: a stand-in host application for accessibility bundles. It builds the host a JSON scenario
// describes, loads the bundles named on the command line from the device's accessibility bundle
// folder or the build's lib/, runs the scenario's steps and prints the pass reports, the inspector's
// dumps and what else the steps ask for.
//
//   ax-host --scenario <file.json> --bundle <Name> [--bundle <Name> ...]
//
// Time is virtual: the host's own clock, which its waits move, or (under DEVICE_CLOCK) the shared
// clock page of the test that started it, which the test moves while the host waits.
#include <AXHosts/scenario.h>

#include <foundation/clock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: ax-host --scenario <file.json> --bundle <Name> [--bundle <Name> ...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string scenario;
    std::vector<std::string> bundles;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scenario") && i + 1 < argc)
            scenario = argv[++i];
        else if (!std::strcmp(argv[i], "--bundle") && i + 1 < argc)
            bundles.emplace_back(argv[++i]);
        else
            return usage();
    }
    if (scenario.empty())
        return usage();
    const bool followed = std::getenv("DEVICE_CLOCK") != nullptr;
    if (!followed)
        platform::Clock::useVirtual(platform::Date{600000000});
    auto status = axhosts::runScenarioFile(
        scenario, bundles, followed ? axhosts::ScenarioClock::Followed : axhosts::ScenarioClock::Owned,
        std::cout, std::cerr);
    std::cout.flush();
    if (!status.ok()) {
        std::fprintf(stderr, "ax-host: %s\n", status.error().localizedDescription().c_str());
        return 1;
    }
    return 0;
}
