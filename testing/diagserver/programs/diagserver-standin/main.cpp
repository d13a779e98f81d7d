// diagserver-standin: serves the loopback diagnostics server until SIGINT or SIGTERM. Prints its base
// URL on one line, then serves; at the end prints "requests N" and each violation it saw, and exits
// 0 when there was none, 1 otherwise.
//
//   diagserver-standin [--port N] [--base PATH] [--fixtures DIR] [--script FILE] [--record FILE]
//                      [--arrivals] [--sessions]
//
// --arrivals prints "arrived <route> <path>" as each request comes in, before any scripted delay
// (a test on the shared virtual clock moves time once the request is there). --sessions prints the
// session calls at the end, their rows read back to serials (DiagserverStandin::sessionCallLines).
//
// A script is a JSON object: "sessionIds" [text], "sessionPerCall" (a new identifier per call), "devices"
// {serial: device id}, "refuseSerials" [serial], "refuseDevices" [device id], "status" {device id:
// [statusResponse]}, "statusFor" {device id: {clientStatus: statusResponse}}, "assets" {name: {"text" or
// "file", "digest": "lower"|"upper"|"wrong"|"missing"}}, "strings" text, and "answers" [{"route" or "nth",
// "times" or "always", then "envelope" code (with "extra"), "json", "body" or "empty", "status", or "fault":
// "reset"|"stall"|"delay" (with "seconds", and "then" for the reply after it)}].
#include <testing/diagserver/diagserver_standin.h>
#include <testing/http/standin_main.h>

#include <foundation/json.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int usage(const std::string &why) {
    std::fprintf(
        stderr,
        "diagserver-standin: %s\nusage: diagserver-standin [--port N] [--base PATH] [--fixtures DIR] "
        "[--script FILE] [--record FILE] [--arrivals] [--sessions]\n",
        why.c_str());
    return 64;
}

} // namespace

int main(int argc, char **argv) {
    testing_diagserver::DiagserverStandin::Options options;
    std::string script;
    bool sessions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--sessions") {
            sessions = true;
            continue;
        }
        if (flag == "--arrivals") {
            options.onArrival = [](std::optional<testing_diagserver::Route> route,
                                   const testing_diagserver::RecordedRequest &request) {
                std::printf("arrived %s %s\n", route ? testing_diagserver::routeName(*route) : "-",
                            request.path.c_str());
                std::fflush(stdout);
            };
            continue;
        }
        if (i + 1 >= argc)
            return usage("missing value after " + flag);
        const char *value = argv[++i];
        if (flag == "--port" && testing_http::parsePort(value, options.port))
            continue;
        if (flag == "--base" && value[0] == '/') {
            options.base = value;
            if (!options.base.ends_with("/"))
                options.base += "/";
            continue;
        }
        if (flag == "--fixtures") {
            options.fixtures = value;
            continue;
        }
        if (flag == "--script") {
            script = value;
            continue;
        }
        if (flag == "--record") {
            options.recordPath = value;
            continue;
        }
        return usage("bad argument " + flag + " " + value);
    }

    testing_http::StopSignals stopSignals; // before any thread starts
    auto standin = testing_http::startOrReport("diagserver-standin", [&] {
        return testing_diagserver::DiagserverStandin::start(std::move(options));
    });
    if (!standin)
        return 69;
    if (!script.empty()) {
        std::ifstream in(script, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = platform::json::read(text.str());
        if (!in || !parsed.ok())
            return usage("cannot read the script " + script);
        if (auto applied = standin->applyScript(*parsed); !applied.ok())
            return usage(applied.error().localizedDescription());
    }
    std::printf("%s\n", standin->baseURL().c_str());
    std::fflush(stdout);

    stopSignals.wait();
    standin->stop();
    const auto violations = standin->violations();
    std::printf("requests %zu\n", standin->requestCount());
    if (sessions)
        for (const auto &line : standin->sessionCallLines())
            std::printf("%s\n", line.c_str());
    for (const auto &violation : violations)
        std::printf("violation: %s\n", violation.c_str());
    std::fflush(stdout);
    return violations.empty() ? 0 : 1;
}
