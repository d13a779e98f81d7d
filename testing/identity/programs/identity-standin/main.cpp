// identity-standin: serves the local identity provider in DEVICE_ROOT until SIGINT or SIGTERM.
// Prints "identity-standin ready <proxy host> <provider page>" once both servers listen and the
// root holds its settings and endpoints; exits 2 on bad arguments.
//
//   identity-standin [--proxy ev|wrong-organization|no-ev|untrusted|basic-challenge|no-redirect|refused]
//                    [--answer
//                    <refresh|legacy|authtoken|code>=<token|no-token|4xx|5xx|malformed|drop|delay>]...
//                    [--delay <seconds>] [--username <name>] [--youtube-username <name>]
#include <testing/http/standin_main.h>
#include <testing/identity/standin.h>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv) {
    testing_http::StopSignals stop; // before any server thread starts, so only the wait takes them
    auto options = testing_identity::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.ok()) {
        std::fprintf(stderr, "identity-standin: %s\n", options.error().localizedDescription().c_str());
        return 2;
    }
    auto standin = testing_identity::Standin::start(std::move(options).value());
    if (!standin.ok()) {
        std::fprintf(stderr, "identity-standin: %s\n", standin.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("identity-standin ready %s %s\n", (*standin)->endpoints().proxyHost.c_str(),
                (*standin)->endpoints().providerPage.c_str());
    std::fflush(stdout);
    stop.wait();
    return 0;
}
