// blocvault-standin: the media-transfer service and its token authority as a process of its own, in
// the device root DEVICE_ROOT names (whose anchors get its CA and whose delivery setting points at
// it). Prints "ready <delivery URL>" once it serves, then serves until its standard input ends.
//   blocvault-standin [--keep-bodies BYTES]
#include <testing/blocvault/standin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    testing_blocvault::BlocvaultStandin::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-bodies") == 0 && i + 1 < argc) {
            options.recordBodyLimit = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: blocvault-standin [--keep-bodies BYTES]\n");
            return 2;
        }
    }
    auto standin = testing_blocvault::BlocvaultStandin::start(options);
    if (auto installed = standin->installIntoDeviceRoot(); !installed.ok()) {
        std::fprintf(stderr, "blocvault-standin: %s\n", installed.error().description().c_str());
        return 1;
    }
    std::printf("ready %s\n", standin->deliveryURL().c_str());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
