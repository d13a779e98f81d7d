// motraviactl: the accessory layer's and an in-car client's side from the command line: attaches,
// updates and detaches car accessories, allows the feature or not, and makes every service call.
// Passwords given to it are never printed.
#include <Motravia/accessory_manager.h>
#include <Motravia/preferences.h>
#include <Motravia/service.h>

#include <foundation/value.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Motravia;
using platform::Value;

namespace {

// Turns one command line into either a direct change on this device or one service call whose
// reply is printed. The attach, update, detach and allow commands are handled first and return
// before a client is built, so they need no connection to the service. The other commands each
// make a single blocking call and hand the reply to print(). Exit status is 0 for done or for a
// reply of whatever content, 1 for a usage error and 2 for a failed change or no reply, so an
// error carried inside a reply still exits with 0.
int usage() {
    std::fprintf(
        stderr,
        "Usage: motraviactl attach|update|detach --serial HEX [--id N] [--name NAME] [--wireless] [--bt "
        "ADDR]\n"
        "       motraviactl allow yes|no\n"
        "       motraviactl list | connect ADDR | disconnect ADDR | in-car | allows UUID | paired HEX\n"
        "       motraviactl credentials ID SSID PASSWORD [SECURITY [CHANNEL [BSSID]]]\n");
    return 1;
}

// Reads two digits per byte, so "0aff" gives the bytes 0x0a and 0xff, and an odd length is refused
// before parsing. An empty string gives present but empty data, which is not the same as none.
std::optional<platform::Data> fromHex(const std::string &hex) {
    if (hex.size() % 2)
        return std::nullopt;
    platform::Data out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        std::string pair = hex.substr(i, 2);
        long byte = std::strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character it cannot use, so anything left over marks a bad
        // pair: "4g" stops at "g" and the whole string is refused.
        if (*end)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(byte));
    }
    return out;
}

// Flags may come in any order, and a repeated one overwrites the earlier value. One unknown
// argument refuses the whole command, so a mistyped flag never leads to a half-filled accessory.
std::optional<MVKVehicleAccessory> accessoryFrom(const std::vector<std::string> &args) {
    MVKVehicleAccessory a;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A flag that needs a value but stands last, such as a closing "--name", fails its own
        // branch and falls through to the final else, which refuses it.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--wireless")
            a.isConnectedWirelessly = true;
        else if (arg == "--serial" && hasValue) {
            // The increment consumes the value, so the loop does not go on to read it as a flag.
            a.certificateSerialNumber = fromHex(args[++i]);
            // Without this stop, a malformed serial would leave the accessory with none, and it
            // would then be matched by connection identifier instead.
            if (!a.certificateSerialNumber)
                return std::nullopt;
        } else if (arg == "--id" && hasValue)
            a.connectionIdentifier = static_cast<uint32_t>(std::strtoul(args[++i].c_str(), nullptr, 10));
        else if (arg == "--name" && hasValue)
            a.vehicleName = args[++i];
        else if (arg == "--bt" && hasValue)
            a.bluetoothAddress = args[++i];
        else
            return std::nullopt;
    }
    return a;
}

// The car form is tried first because a coded car is an ordinary dictionary value that would
// otherwise fall through to the general description.
std::string shown(const Value &v) {
    if (auto vehicle = MVKVehicle::fromCoded(v))
        return vehicle->description();
    if (v.isNull())
        return "none";
    if (auto b = v.asBool(); b && v.isBoolean())
        return *b ? "true" : "false";
    return v.description();
}

// With listsVehicles set, each car gets its own line and the error state follows on the last one.
// Otherwise all values and the error state share one line.
int print(const std::optional<MVKReply> &reply, bool listsVehicles = false) {
    if (!reply) {
        std::printf("no reply\n");
        return 2;
    }
    std::string line;
    if (listsVehicles) {
        for (const auto &v : MVKMotraviaServiceClient::vehicles(*reply))
            std::printf("%s serial-bytes %zu wifi %s bt %s\n", v.description().c_str(),
                        v.certificateSerialNumber ? v.certificateSerialNumber->size() : 0,
                        v.motrelWiFiUUID.value_or("none").c_str(),
                        v.bluetoothAddress.value_or("none").c_str());
    } else {
        for (const auto &v : reply->values)
            line += shown(v) + " ";
    }
    if (reply->error)
        line += "error " + reply->error->domain() + " " + std::to_string(reply->error->code());
    else
        line += "no error";
    std::printf("%s\n", line.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // With only a command given, both ends of the range are argv + 2 and args is empty. The argc
    // check above has to come first, since with argc of 1 the start would lie past the end.
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "attach" || command == "update" || command == "detach") {
        auto accessory = accessoryFrom(args);
        if (!accessory)
            return usage();
        // The manager's attach and update return a status, while detach already returns a bool,
        // hence the missing ok() in the last case.
        bool ok = command == "attach"   ? MVKVehicleAccessoryManager::attach(*accessory).ok()
                  : command == "update" ? MVKVehicleAccessoryManager::update(*accessory).ok()
                                        : MVKVehicleAccessoryManager::detach(*accessory);
        std::printf("%s %s\n", command.c_str(), ok ? "done" : "failed");
        return ok ? 0 : 2;
    }
    if (command == "allow" && args.size() == 1 && (args[0] == "yes" || args[0] == "no")) {
        bool ok = MVKMotrelPreferences::setMotrelAllowed(args[0] == "yes").ok();
        std::printf("allow %s\n", ok ? "done" : "failed");
        return ok ? 0 : 2;
    }
    MVKMotraviaServiceClient client;
    if (command == "list" && args.empty())
        return print(client.fetchAllVehicles(), true);
    if (command == "connect" && args.size() == 1)
        return print(client.handleDidConnectBluetoothAddress(args[0]));
    if (command == "disconnect" && args.size() == 1)
        return print(client.handleDidDisconnectBluetoothAddress(args[0]));
    if (command == "in-car" && args.empty())
        return print(client.isBluetoothInCar());
    if (command == "allows" && args.size() == 1)
        return print(client.allowsConnectionsForWiFiUUID(args[0]));
    if (command == "paired" && args.size() == 1) {
        auto serial = fromHex(args[0]);
        // A malformed serial ends in the usage text, and no call is made.
        return serial ? print(client.isPairedWithCertificateSerial(*serial)) : usage();
    }
    // The optional values are positional, so each needs the ones before it: four arguments set the
    // security type, five add the channel and six add the BSSID. Keys that were not given stay out
    // of the dictionary.
    if (command == "credentials" && args.size() >= 3 && args.size() <= 6) {
        Value credentials =
            Value::dictionary({{kMVKCredentialsSSID, args[1]}, {kMVKCredentialsPassword, args[2]}});
        if (args.size() > 3)
            credentials.set(kMVKCredentialsSecurityType,
                            Value(static_cast<int64_t>(std::atoll(args[3].c_str()))));
        if (args.size() > 4)
            credentials.set(kMVKCredentialsChannel, Value(static_cast<int64_t>(std::atoll(args[4].c_str()))));
        if (args.size() > 5)
            credentials.set(kMVKCredentialsBSSID, args[5]);
        return print(client.saveWiFiCredentials(
            static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 10)), credentials));
    }
    // Reached by unknown commands and also by known ones with the wrong number of arguments.
    return usage();
}
