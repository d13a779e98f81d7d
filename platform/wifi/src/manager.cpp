/*
 * Simulates the Wi-Fi manager: a loader shared by the process remembers a successful load, and
 * creating a client goes through it before asking the simulator and the device description. A
 * client holds no data of its own; it counts as an open "wifi.client" handle from construction to
 * destruction.
 */
#include <wifi/manager.h>

#include <hardware/simulator.h>

#include <mutex>

namespace wifi {

namespace {

struct Loader {
    std::mutex mutex;
    bool loaded = false;
    size_t loads = 0;
};

Loader &loader() {
    static Loader *l = new Loader;
    return *l;
}

} // namespace

bool loadManager() {
    Loader &l = loader();
    std::lock_guard lock(l.mutex);
    if (l.loaded)
        return true;
    // A failure leaves loaded false, so the next call tries again; after a success this is no
    // longer asked.
    if (hardware::Simulator::shared().shouldFail("wifi.load"))
        return false;
    l.loaded = true;
    ++l.loads;
    return true;
}

size_t managerLoads() {
    Loader &l = loader();
    std::lock_guard lock(l.mutex);
    return l.loads;
}

std::unique_ptr<ManagerClient> ManagerClient::create() {
    if (!loadManager() || hardware::Simulator::shared().shouldFail("wifi.createClient"))
        return nullptr;
    // A missing "client" entry counts as true.
    if (!hardware::section("wifi")["client"].asBool().value_or(true))
        return nullptr;
    return std::unique_ptr<ManagerClient>(new ManagerClient);
}

ManagerClient::ManagerClient() { hardware::Simulator::shared().opened("wifi.client"); }

ManagerClient::~ManagerClient() { hardware::Simulator::shared().closed("wifi.client"); }

std::vector<std::string> ManagerClient::copyDevices() const {
    std::vector<std::string> devices;
    auto count = hardware::section("wifi")["devices"].asInt64().value_or(0);
    // A count of 2 gives "en0" and "en1"; zero or less gives an empty list.
    for (int64_t i = 0; i < count; ++i)
        devices.push_back("en" + std::to_string(i));
    return devices;
}

} // namespace wifi
