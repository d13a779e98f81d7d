// trevad-bootsim: simulated boots of a device root until the key roll is done. Each boot restarts
// the key bag (locked, then unlocked), runs `trevad mount`, and, while the boot flag
// "enable-trevad-dev1" is set, the daemon under the launcher ("runAtLoad"); a boot ends when the
// daemon exits or its script is spent (SIGKILL: a power loss). Every process follows this program's
// virtual clock page.
//
//   trevad-bootsim [--files N] [--migrate] [--root DIR] [--boots MAX] [--kill-seed S] [--seed S]
//
// Prints each boot's status word before and after, its steps and the files rolled, and ends with
// "roll complete after N boots (exit S)" (status 0) or "roll not complete after N boots" (1); a
// status file found broken after a boot ends the run with 2.
#include "boot_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    trevad::bootsim::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "trevad-bootsim: %s needs a value\n", a.c_str());
                std::exit(64);
            }
            return argv[++i];
        };
        if (a == "--files")
            options.files = static_cast<uint32_t>(std::strtoul(next(), nullptr, 10));
        else if (a == "--migrate")
            options.migrate = true;
        else if (a == "--root")
            options.root = next();
        else if (a == "--boots")
            options.maximumBoots = std::atoi(next());
        else if (a == "--kill-seed")
            options.killSeed = std::strtoull(next(), nullptr, 10);
        else if (a == "--seed")
            options.seed = std::strtoull(next(), nullptr, 10);
        else {
            std::fprintf(stderr, "usage: trevad-bootsim [--files N] [--migrate] [--root DIR] [--boots MAX] "
                                 "[--kill-seed S] [--seed S]\n");
            return 64;
        }
    }
    return trevad::bootsim::run(options);
}
