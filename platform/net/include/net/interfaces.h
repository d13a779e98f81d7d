// The host's network interfaces as the platform lists them: IPv4 addresses and link-level
// (Ethernet) hardware addresses, in list order.
//
// Invariant: tests can replace the list or make it unreadable; otherwise it is read from the host
// each call.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::net {

struct NetworkInterfaceEntry {
    enum class Family { IPv4, IPv6, Link };
    std::string name;
    Family family = Family::IPv4;
    std::string address;  // dotted decimal / IPv6 text; empty for link entries
    Data hardwareAddress; // link entries of Ethernet type only
};

// None when the list cannot be read.
std::optional<std::vector<NetworkInterfaceEntry>> networkInterfaces();

namespace network_testing {
// A test's list (none: the list is unreadable); reset with useHostInterfaces().
void setInterfaces(std::optional<std::vector<NetworkInterfaceEntry>> list);
void useHostInterfaces();
} // namespace network_testing

} // namespace platform::net
