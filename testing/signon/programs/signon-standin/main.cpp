// signon-standin: serves the sign-on stand-in on loopback until SIGINT or SIGTERM.
//   signon-standin --port N --device-root DIR [--tls]
// Writes the sign-on library's overrides and the stand-in's trust anchor into DIR, then prints
// the address it serves on one line.
#include <testing/http/standin_main.h>
#include <testing/signon/standin.h>

#include <foundation/device_root.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: signon-standin --port N --device-root DIR [--tls]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    testing_signon::Standin::Options options;
    std::string deviceRoot;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--port" && i + 1 < argc) {
            if (!testing_http::parsePort(argv[++i], options.port))
                return usage();
        } else if (arg == "--device-root" && i + 1 < argc) {
            deviceRoot = argv[++i];
        } else {
            return usage();
        }
    }
    if (deviceRoot.empty())
        return usage();
    setenv("DEVICE_ROOT", deviceRoot.c_str(), 1);

    testing_http::StopSignals stopSignals; // before any thread starts, so only the wait below takes them

    if (auto layout = platform::device::prepareLayout(); !layout.ok()) {
        std::fprintf(stderr, "signon-standin: %s\n", layout.error().description().c_str());
        return 1;
    }
    auto standin = testing_http::startOrReport("signon-standin",
                                               [&] { return testing_signon::Standin::start(options); });
    if (!standin)
        return 1;
    if (auto installed = standin->installIntoDeviceRoot(); !installed.ok()) {
        std::fprintf(stderr, "signon-standin: %s\n", installed.error().description().c_str());
        return 1;
    }
    std::printf("%s\n", standin->baseURL().c_str());
    std::fflush(stdout);

    stopSignals.wait();
    standin->stop();
    return 0;
}
