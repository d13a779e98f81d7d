// tellisctl: a program on the device's messaging daemon, for people and tests.
//
//   tellisctl send SERVICE JSON [--priority N] [--timeout SECONDS] [--expect-reply]
//       sends the dictionary to the paired device and prints its identifier; with --expect-reply
//       waits for the answer (as long as the time-out, 60 s by default) and prints it with its
//       incoming response identifier.
//   tellisctl send-file SERVICE PATH [--metadata JSON] [--priority N]
//       sends the file and waits for its result.
//   tellisctl devices [SERVICE]     the devices the service reaches, one line each
//   tellisctl stats                 the delivery statistics as JSON
//   tellisctl roll                  rolls the pairing key and waits for the roll to end
//   tellisctl fault NAME [KEY=VALUE ...]   sets one of the daemon's test faults (VALUE as JSON)
#include "commands.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return tellisctl::usage();
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "send")
        return tellisctl::send(args);
    if (command == "send-file")
        return tellisctl::sendFile(args);
    if (command == "devices")
        return tellisctl::devices(args);
    if (command == "stats")
        return tellisctl::stats();
    if (command == "roll")
        return tellisctl::roll();
    if (command == "fault")
        return tellisctl::fault(args);
    return tellisctl::usage();
}
