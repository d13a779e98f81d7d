// portal-standin: serves the loopback portal and submissions host for the demo until SIGINT or
// SIGTERM. Prints one "<setting> <URL>" line per address, then serves.
//
//   portal-standin [--portal-port N] [--submissions-port N] [--fixtures DIR]
#include <testing/http/standin_main.h>
#include <testing/portal/portal_standin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage(const char *why) {
    std::fprintf(stderr,
                 "portal-standin: %s\nusage: portal-standin [--portal-port N] [--submissions-port N] "
                 "[--fixtures DIR]\n",
                 why);
    return 64;
}

} // namespace

int main(int argc, char **argv) {
    testing_portal::PortalStandin::Options options;
    std::string fixtures = testing_portal::FixtureSet::standardDirectory();
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Every flag takes a value, so a flag in last place is refused before its name is looked
        // at.
        if (i + 1 >= argc)
            return usage(("missing value after " + flag).c_str());
        const char *value = argv[++i];
        // A port that parsePort refuses falls through all the branches to the "bad argument" exit,
        // just like an unknown flag.
        if (flag == "--portal-port" && testing_http::parsePort(value, options.portalPort))
            continue;
        if (flag == "--submissions-port" && testing_http::parsePort(value, options.submissionsPort))
            continue;
        if (flag == "--fixtures") {
            fixtures = value;
            continue;
        }
        return usage(("bad argument " + flag + " " + value).c_str());
    }
    auto loaded = testing_portal::FixtureSet::load(fixtures);
    if (!loaded.ok()) {
        std::fprintf(stderr, "portal-standin: %s\n", loaded.error().description().c_str());
        return 66;
    }
    options.fixtures = std::move(loaded).value();

    testing_http::StopSignals stopSignals; // before any thread starts
    auto standin = testing_http::startOrReport(
        "portal-standin", [&] { return testing_portal::PortalStandin::start(std::move(options)); });
    if (!standin)
        return 69;
    std::printf("developmentHost %s\n", standin->portalBase().c_str());
    std::printf("StagingPortalURL %s\n", standin->hostRoot().c_str());
    std::printf("TestSubmissionsURL %s\n", standin->submissionsRoot().c_str());
    std::printf("submit %s\n", standin->submitURL().c_str());
    std::fflush(stdout);

    stopSignals.wait();
    standin->stop();
    return 0;
}
