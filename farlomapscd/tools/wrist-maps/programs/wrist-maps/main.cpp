// wrist-maps: the wrist maps application's end of the companion as a script says
// (WristMaps/wrist_maps.h), on the wrist root of two paired roots.
//
//   wrist-maps --script PATH     ("-": standard input)
#include <WristMaps/wrist_maps.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3 || std::strcmp(argv[1], "--script") != 0) {
        std::fprintf(stderr, "usage: wrist-maps --script PATH\n");
        return 2;
    }
    std::string text;
    if (std::strcmp(argv[2], "-") == 0) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(argv[2]);
        if (!file) {
            std::fprintf(stderr, "wrist-maps: cannot read %s\n", argv[2]);
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    auto steps = wristmaps::parseScript(text);
    if (!steps.ok()) {
        std::fprintf(stderr, "wrist-maps: %s\n", steps.error().localizedDescription().c_str());
        return 2;
    }
    return wristmaps::runScript(*steps, stdout);
}
