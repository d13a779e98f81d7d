// tallyhold-test-writer <key> <count> <client>: writes the stores as a daemon does, count times:
// adds 1 to the scalar key, pushes the round's number to the distribution key and logs an event.
// Several run at once in the tests; exit 0 when every write succeeded.
#include <Tallyhold/analytics.h>
#include <Tallyhold/power_log.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tallyhold-test-writer <key> <count> <client>\n");
        return 2;
    }
    const std::string key = argv[1];
    const int count = std::atoi(argv[2]);
    const int client = std::atoi(argv[3]);
    for (int i = 1; i <= count; ++i) {
        for (platform::Status written :
             {TYDClientAddValueForScalarKey(key, 1), TYDClientPushValueForDistributionKey(key, i),
              Tallyhold::powerlog::logRegisteredEvent(client, "Write", {{"round", platform::Value(i)}})}) {
            if (!written) {
                std::fprintf(stderr, "%s\n", written.error().description().c_str());
                return 1;
            }
        }
    }
    return 0;
}
