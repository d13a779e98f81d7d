/*
 * Sets up a simulated wrist device beside the phone's and uses it to send one request to the
 * relay. pair makes a temporary device root, writes the property and daemon files of both devices
 * and has farloctl join them. link then starts the wrist's launcher and polls the phone until it
 * lists a connected device, and relay runs wrist-peer from a script and polls its record for the
 * reply. The calls need that order, since link and relay build their paths from the root that pair
 * sets.
 */
#include "wrist.h"

#include <ProcessKit/run.h>

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/tellis_interface.h>

#include <Tellis/constants.h>

#include <foundation/base64.h>
#include <foundation/json.h>
#include <foundation/plist.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::Value;

namespace zqkdemo {
namespace {

constexpr const char *kRecord = "/var/mobile/Library/WristPeer/payloads.jsonl";

using process_kit::program;

void writeHost(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), 0644);
}

// A value that can't be written as a property list gives an empty string, not an error.
std::string xml(const Value &value) {
    auto bytes = platform::plist::write(value, platform::plist::Format::XML);
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Runs a program in a device root to its end; its exit status and output.
int runIn(const std::string &root, const std::vector<std::string> &args, std::string &output) {
    return process_kit::run(root, args, output);
}

using process_kit::stop;

bool within(std::chrono::seconds limit, const std::function<bool()> &done) {
    return process_kit::waitUntil(done, process_kit::Waiting::Real, limit, std::chrono::milliseconds(50));
}

} // namespace

// Both processes are stopped before the root they work in is deleted. An empty root_ means pair
// made no folder, so there is nothing to remove.
Wrist::~Wrist() {
    stop(peer_);
    stop(launcher_);
    if (!root_.empty())
        fs::remove_all(root_);
}

bool Wrist::pair(const std::string &phoneRoot) {
    // mkdtemp replaces the six X characters in place, so folder holds the real name afterwards;
    // root_ is set only once that folder exists.
    std::string folder = (fs::temp_directory_path() / "zqk-demo-wrist-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return false;
    root_ = folder;
    const std::pair<std::string, Value> facts[] = {
        {phoneRoot, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-PHONE-0001"},
                                       {"DeviceName", "Demo Phone"},
                                       {"ProductType", "Phone12,1"},
                                       {"SerialNumber", "DEMOPHONE01"}})},
        {root_, Value::dictionary({{"UniqueDeviceID", "00008030-DEMO-WRIST-0002"},
                                   {"DeviceName", "Demo Wrist"},
                                   {"ProductType", "Watch5,2"},
                                   {"SerialNumber", "DEMOWRIST02"}})}};
    for (const auto &[root, values] : facts) {
        writeHost(root + "/System/Library/Tessivo/DeviceProperties.plist", xml(values));
        writeHost(root + "/private/etc/xpc/services/tellisd.plist",
                  xml(Value::dictionary({{"name", "tellisd"},
                                         {"program", program("tellisd")},
                                         {"services", Value::array({"com.corvane.tellisd"})},
                                         {"runAtLoad", true}})));
    }
    // Only the wrist's root gets this file: it lists the relay's service as the one value of
    // wrist-peer's messaging entitlement.
    writeHost(root_ + "/private/etc/xpc/entitlements.plist",
              xml(Value::dictionary({{program("wrist-peer"),
                                      Value::dictionary({{tellis::kTellisMessagingEntitlement,
                                                          Value::array({zqkagent::kRelayServiceName})}})}})));
    std::string output;
    if (runIn(phoneRoot, {program("farloctl"), "pair", phoneRoot, root_}, output) != 0) {
        std::printf("zqk-demo: farloctl pair: %s", output.c_str());
        return false;
    }
    std::printf("paired with a wrist device root %s\n", root_.c_str());
    return true;
}

bool Wrist::link() {
    const std::string log = root_ + "/private/var/log/xpclaunch.log";
    fs::create_directories(fs::path(log).parent_path());
    launcher_ = process_kit::spawn(root_, {program("xpclaunch")}, log);
    // DEVICE_ROOT must be set in this process, because runIn builds a std::string from this
    // pointer.
    const char *phoneRoot = std::getenv("DEVICE_ROOT");
    std::string output;
    // Each poll runs tellisctl again in the phone's root. The space in " connected" matters:
    // without it, "disconnected" would match too.
    return launcher_ > 0 && within(std::chrono::seconds(60), [&] {
               return runIn(phoneRoot, {program("tellisctl"), "devices"}, output) == 0 &&
                      output.find(" connected") != std::string::npos;
           });
}

Value Wrist::relay(const Value &request) {
    auto bytes = zqkagent::ZQKTransferAgentTellisInterface::encodeMessage(request);
    if (!bytes.ok())
        return Value();
    const Value script = Value::dictionary(
        {{"services", Value::array({zqkagent::kRelayServiceName})},
         {"record", kRecord},
         {"unsolicited", Value::array({Value::dictionary({{"service", zqkagent::kRelayServiceName},
                                                          {"kind", "data"},
                                                          {"base64", platform::base64Encode(*bytes)}})})}});
    const std::string scriptPath = root_ + "/private/var/mobile/zqk-demo-wrist.json";
    writeHost(scriptPath, *platform::json::write(script));
    peer_ = process_kit::spawn(root_, {program("wrist-peer"), "--script", scriptPath},
                               root_ + "/private/var/log/wrist-peer.log");
    Value answer;
    within(std::chrono::seconds(60), [&] {
        // The script names the record by its device path, while this reads it on the host below
        // the root's /private folder. Opening it anew at each poll also picks up lines added since
        // the last one.
        std::ifstream in(root_ + "/private" + kRecord);
        for (std::string line; std::getline(in, line);) {
            auto recorded = platform::json::read(line);
            // Only inbound data messages count. A line that doesn't parse, such as one still being
            // written, is passed over and read again at the next poll.
            if (!recorded.ok() || (*recorded)["direction"].textOr() != "in" ||
                (*recorded)["kind"].textOr() != "data")
                continue;
            // The first inbound data message ends the wait even if it can't be decoded; the answer
            // then stays null, as it does after a timeout.
            if (auto data = platform::base64Decode((*recorded)["data"].textOr()))
                if (auto decoded = zqkagent::ZQKTransferAgentTellisInterface::decodeMessage(*data);
                    decoded.ok())
                    answer = *decoded;
            return true;
        }
        return false;
    });
    return answer;
}

} // namespace zqkdemo
