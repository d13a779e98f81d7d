// The Wi-Fi manager client. The manager is loaded from its private framework on first use, once per
// process; a client lists the device's Wi-Fi devices.
//
// Description, section "wifi": {"devices": n, "client": bool (false: no client can be made)}.
// Calls the simulator can fail: "wifi.load", "wifi.createClient". Handles counted: "wifi.client".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace wifi {

// False when the framework cannot be loaded (tried again on the next call).
bool loadManager();
// How many times the framework was loaded in this process (0 or 1).
size_t managerLoads();

class ManagerClient {
public:
    // None when the manager cannot be loaded or makes no client.
    static std::unique_ptr<ManagerClient> create();
    ~ManagerClient();
    std::vector<std::string> copyDevices() const;

private:
    ManagerClient();
};

} // namespace wifi
