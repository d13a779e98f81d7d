// signon-standin: serves the sign-on stand-in on loopback until SIGINT or SIGTERM.
//   signon-standin --port N --device-root DIR [--tls]
// Writes the sign-on library's overrides and the stand-in's trust anchor into DIR, then prints
// the address it serves on one line.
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
            char *end = nullptr;
            long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535)
                return usage();
            options.port = static_cast<uint16_t>(port);
        } else if (arg == "--device-root" && i + 1 < argc) {
            deviceRoot = argv[++i];
        } else {
            return usage();
        }
    }
    if (deviceRoot.empty())
        return usage();
    setenv("DEVICE_ROOT", deviceRoot.c_str(), 1);

    // Block the stop signals before any thread starts, so only the wait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (auto layout = platform::device::prepareLayout(); !layout.ok()) {
        std::fprintf(stderr, "signon-standin: %s\n", layout.error().description().c_str());
        return 1;
    }
    std::unique_ptr<testing_signon::Standin> standin;
    try {
        standin = testing_signon::Standin::start(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "signon-standin: %s\n", e.what());
        return 1;
    }
    if (auto installed = standin->installIntoDeviceRoot(); !installed.ok()) {
        std::fprintf(stderr, "signon-standin: %s\n", installed.error().description().c_str());
        return 1;
    }
    std::printf("%s\n", standin->baseURL().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    standin->stop();
    return 0;
}
