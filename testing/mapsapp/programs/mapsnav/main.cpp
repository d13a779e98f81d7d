// mapsnav: the map-data framework's navigation reports to the companion, one command an argument
// (MapsApp/navigation_source.h).
//
//   mapsnav COMMAND...
#include <MapsApp/navigation_source.h>

#include <cstdio>

int main(int argc, char **argv) {
    std::vector<mapsapp::NavigationCommand> commands;
    for (int at = 1; at < argc; ++at) {
        auto command = mapsapp::parseNavigationCommand(argv[at]);
        if (!command.ok()) {
            std::fprintf(stderr, "mapsnav: %s\n", command.error().localizedDescription().c_str());
            return 2;
        }
        commands.push_back(std::move(command).value());
    }
    if (commands.empty()) {
        std::fprintf(stderr, "usage: mapsnav COMMAND...\n");
        return 2;
    }
    return mapsapp::navigate(commands, stdout);
}
