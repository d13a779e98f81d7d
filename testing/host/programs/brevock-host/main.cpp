// brevock-host: the connected computer, for people, tests and demos.
//
//   brevock-host [--host-id H] [--client-name N] [--listen] [--raw BYTES | --truncate N]
//                [--close-after N] <service> '<json dictionary>'
//
// Asks the relay of the current device root for <service>, sends the dictionary as one frame and
// prints every answer or event as one JSON line until the phone closes the connection. Without
// --listen the computer closes its sending side after the command; with it the connection stays open
// until the phone closes it or the program is killed. --raw sends BYTES as given instead of the
// frame ("hex:" and hexadecimal digits for any bytes), --truncate only the frame's first N bytes,
// and --close-after closes the connection after N answers. Exit status: 0 once closed, 1 when the
// relay cannot be reached, 2 for a usage error.
#include <testing/host/host_client.h>

#include <foundation/json.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

int usage() {
    std::fprintf(
        stderr, "usage: brevock-host [--host-id H] [--client-name N] [--listen] [--raw BYTES | --truncate N] "
                "[--close-after N] <service> '<json dictionary>'\n");
    return 2;
}

std::optional<platform::Data> rawBytes(const std::string &text) {
    if (text.rfind("hex:", 0) != 0)
        return platform::Data(text.begin(), text.end());
    const std::string digits = text.substr(4);
    if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    platform::Data out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

} // namespace

int main(int argc, char **argv) {
    std::string hostID = "brevock-host", clientName = "brevock-host";
    bool listen = false;
    std::optional<platform::Data> raw;
    std::optional<size_t> truncate, closeAfter;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--host-id" && hasValue)
            hostID = argv[++i];
        else if (arg == "--client-name" && hasValue)
            clientName = argv[++i];
        else if (arg == "--listen")
            listen = true;
        else if (arg == "--raw" && hasValue) {
            if (!(raw = rawBytes(argv[++i])))
                return usage();
        } else if (arg == "--truncate" && hasValue)
            truncate = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--close-after" && hasValue)
            closeAfter = std::strtoull(argv[++i], nullptr, 10);
        else if (arg.rfind("--", 0) == 0)
            return usage();
        else
            positional.push_back(arg);
    }
    if (positional.size() != 2 || (raw && truncate))
        return usage();
    auto command = platform::json::read(positional[1]);
    if (!raw && (!command.ok() || !command->isDictionary())) {
        std::fprintf(stderr, "brevock-host: the command is not a JSON object\n");
        return 2;
    }
    auto client = testing_host::HostClient::throughRelay(positional[0], hostID, clientName);
    if (!client.ok()) {
        std::fprintf(stderr, "brevock-host: %s\n", client.error().description().c_str());
        return 1;
    }
    if (raw)
        client->sendRaw(*raw);
    else if (truncate)
        client->sendTruncated(*command, *truncate);
    else
        client->send(*command);
    if (!listen)
        ::shutdown(client->socket(), SHUT_WR);
    size_t answers = 0;
    while (!closeAfter || answers < *closeAfter) {
        auto answer = client->next();
        if (!answer)
            break;
        ++answers;
        auto line = platform::json::write(testing_host::jsonSafe(*answer));
        std::printf("%s\n", line.ok() ? line->c_str() : "{}");
        std::fflush(stdout);
    }
    client->close();
    return 0;
}
