// mapsapp: the phone's maps application as the companion reaches it (MapsApp/maps_app.h).
//
//   mapsapp [--navigation-state N] [--safety-warning N] [--error DOMAIN:CODE] [--silent-completions]
#include <MapsApp/maps_app.h>

#include <xpc/service.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Fills the script from the options and exits with 2 on the first argument it cannot use, before
// anything is served.
int main(int argc, char **argv) {
    mapsapp::Script script;
    for (int at = 1; at < argc; ++at) {
        const std::string option = argv[at];
        // Null for the last argument, so an option that lacks its value matches no branch below
        // and ends in the usage text.
        const char *value = at + 1 < argc ? argv[at + 1] : nullptr;
        if (option == "--silent-completions") {
            script.silentCompletions = true;
        } else if (option == "--navigation-state" && value) {
            script.navigationState = std::strtoull(value, nullptr, 10);
            // Steps over the value, which would otherwise be read as the next option.
            ++at;
        } else if (option == "--safety-warning" && value) {
            script.safetyWarning = std::strtoull(value, nullptr, 10);
            ++at;
        } else if (option == "--error" && value && std::strchr(value, ':')) {
            const std::string text = value;
            // The branch condition already found a colon, so this find succeeds. The first colon
            // splits the text: "Route:-3" gives domain "Route" and code -3.
            const size_t colon = text.find(':');
            script.error =
                platform::Value::dictionary({{"domain", text.substr(0, colon)},
                                             {"code", std::strtoll(text.c_str() + colon + 1, nullptr, 10)}});
            ++at;
        } else {
            std::fprintf(stderr,
                         "usage: mapsapp [--navigation-state N] [--safety-warning N] [--error DOMAIN:CODE] "
                         "[--silent-completions]\n");
            return 2;
        }
    }
    // Runs only once the whole command line was accepted.
    platform::xpc::Service::checkIn();
    return mapsapp::run(script, stdout);
}
