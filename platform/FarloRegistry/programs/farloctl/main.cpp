// farloctl: pairs two device roots, and adds, unpairs and changes devices of the registry of the
// device root named by DEVICE_ROOT.
//
//   farloctl pair PHONE_ROOT WRIST_ROOT
//   farloctl add IDENTIFIER [PROPERTY=VALUE ...]      (an unpaired device)
//   farloctl unpair [IDENTIFIER]                      (the active paired device by default)
//   farloctl set IDENTIFIER PROPERTY VALUE            (VALUE as JSON, or else as text)
//   farloctl remove IDENTIFIER PROPERTY
//   farloctl list
#include "commands.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: farloctl pair PHONE_ROOT WRIST_ROOT\n"
                         "       farloctl add IDENTIFIER [PROPERTY=VALUE ...]\n"
                         "       farloctl unpair [IDENTIFIER]\n"
                         "       farloctl set IDENTIFIER PROPERTY VALUE\n"
                         "       farloctl remove IDENTIFIER PROPERTY\n"
                         "       farloctl list\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string command = args[0];
    if (command == "pair" && args.size() == 3)
        return farloctl::pair(args[1], args[2]);
    if (command == "add" && args.size() >= 2)
        return farloctl::add(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (command == "unpair" && args.size() <= 2)
        return farloctl::unpair(args.size() == 2 ? args[1] : std::string());
    if (command == "set" && args.size() == 4)
        return farloctl::set(args[1], args[2], args[3]);
    if (command == "remove" && args.size() == 3)
        return farloctl::remove(args[1], args[2]);
    if (command == "list" && args.size() == 1)
        return farloctl::list();
    return usage();
}
