// flwire decode <file>: prints a wrist maps payload's short description and dictionary.
// flwire encode '<json>': writes the payload of a message given as JSON to standard output.
// flwire peer --phone: answers the wrist's requests until it is ended (flwire/peer.h).
// flwire peer --wrist < requests.jsonl: sends one request per line and prints each answer.
#include <flwire/commands.h>
#include <flwire/peer.h>

#include <xpc/service.h>

#include <foundation/error.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: flwire decode <file> | flwire encode '<json>' | flwire peer --phone | "
                         "flwire peer --wrist < requests\n");
    return 2;
}

int fail(const platform::Error &error) {
    std::fprintf(stderr, "%s\n", error.localizedDescription().c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return usage();
    const std::string command = argv[1];
    if (command == "peer") {
        const std::string role = argv[2];
        if (role == "--phone") {
            platform::xpc::Service::checkIn();
            return flwire::runPhonePeer();
        }
        if (role == "--wrist")
            return flwire::runWristPeer(std::cin, stdout);
        return usage();
    }
    if (command == "decode") {
        std::ifstream file(argv[2], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        const platform::Data payload((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
        auto text = flwire::decode(payload);
        if (!text)
            return fail(text.error());
        std::fwrite(text.value().data(), 1, text.value().size(), stdout);
        return 0;
    }
    if (command == "encode") {
        auto bytes = flwire::encode(argv[2]);
        if (!bytes)
            return fail(bytes.error());
        std::fwrite(bytes.value().data(), 1, bytes.value().size(), stdout);
        return 0;
    }
    return usage();
}
