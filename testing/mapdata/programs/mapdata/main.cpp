// mapdata: writes the phone's map-data store into the device root from a JSON description
// (MapData/map_data.h).
//
//   mapdata write PATH
#include <MapData/map_data.h>

#include <foundation/json.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
    // Exit status 2 means the command line or the input file was unusable and nothing was written;
    // 1 means writing the description failed, possibly after some entries. The count is tested
    // first, so argv[1] is read only when it exists.
    if (argc != 3 || std::strcmp(argv[1], "write") != 0) {
        std::fprintf(stderr, "usage: mapdata write PATH\n");
        return 2;
    }
    std::ifstream file(argv[2]);
    if (!file) {
        std::fprintf(stderr, "mapdata: cannot read %s\n", argv[2]);
        return 2;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto description = platform::json::read(text);
    if (!description.ok()) {
        std::fprintf(stderr, "mapdata: %s: not JSON\n", argv[2]);
        return 2;
    }
    if (auto written = mapdata::writeDescription(*description); !written.ok()) {
        std::fprintf(stderr, "mapdata: %s\n", written.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("mapdata: store written\n");
    return 0;
}
